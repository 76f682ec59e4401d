// Our dispatcher: which runtime an implementation request opens, and what
// happens without one.
#include <gtest/gtest.h>

#include "MfxDoubleFixture.h"
#include "mfx/MfxVideo.h"
#include "temp_folder.h"

using qsvtest::MfxDoubleTest;

namespace {

// Init and MFXInit take the version by address, so each test gets a fresh copy of its own.
mfxVersion Version11() { return mfxVersion{1, 1}; }

// One request and what must come of it. hardwareInit scripts the hardware double alone; the
// software double keeps the answer it has after a Reset. A row that expects an error leaves
// reported at 0, which is not compared.
struct OpenCase {
  const char* what;
  mfxIMPL requested;
  mfxStatus hardwareInit;  // answer of the hardware runtime's MFXInit
  mfxStatus expected;
  mfxIMPL reported;        // of MFXQueryIMPL when opened
  int hardwareInits;       // MFXInit calls each runtime saw
  int softwareInits;
};

const OpenCase kOpenCases[] = {
    {"auto-any opens the hardware runtime first", MFX_IMPL_AUTO_ANY, MFX_ERR_NONE, MFX_ERR_NONE, MFX_IMPL_HARDWARE, 1, 0},
    {"auto-any falls back to software after every adapter", MFX_IMPL_AUTO_ANY, MFX_ERR_UNSUPPORTED, MFX_ERR_NONE,
     MFX_IMPL_SOFTWARE, 4, 1},
    {"hardware-any never opens software", MFX_IMPL_HARDWARE_ANY, MFX_ERR_UNSUPPORTED, MFX_ERR_UNSUPPORTED, 0, 4, 0},
    {"software asks only the software runtime", MFX_IMPL_SOFTWARE, MFX_ERR_NONE, MFX_ERR_NONE, MFX_IMPL_SOFTWARE, 0, 1},
    {"one adapter asks only the hardware runtime", MFX_IMPL_HARDWARE3, MFX_ERR_NONE, MFX_ERR_NONE, MFX_IMPL_HARDWARE3, 1,
     0},
    {"a warning from the runtime opens the session", MFX_IMPL_AUTO_ANY, MFX_WRN_PARTIAL_ACCELERATION,
     MFX_WRN_PARTIAL_ACCELERATION, MFX_IMPL_HARDWARE, 1, 0},
    {"an unknown implementation opens nothing", 0x55, MFX_ERR_NONE, MFX_ERR_UNSUPPORTED, 0, 0, 0},
};

TEST_F(MfxDoubleTest, EachRequestOpensTheRuntimeItAllows) {
  for (const OpenCase& c : kOpenCases) {
    SCOPED_TRACE(c.what);
    // The MFXInit counts are compared exactly, so the calls of the row before must be gone from
    // both logs.
    hardware_.Reset();
    software_.Reset();
    hardware_.SetInitAnswer(c.hardwareInit);
    mfxVersion version = Version11();
    MFXVideoSession session;
    EXPECT_EQ(c.expected, session.Init(c.requested, &version));
    EXPECT_EQ(c.hardwareInits, hardware_.CountCalls("MFXInit"));
    EXPECT_EQ(c.softwareInits, software_.CountCalls("MFXInit"));
    // Warnings are positive and errors negative, so the partial acceleration row takes this branch
    // and must have a usable session.
    if (c.expected >= MFX_ERR_NONE) {
      mfxIMPL impl = 0;
      EXPECT_EQ(MFX_ERR_NONE, session.QueryIMPL(&impl));
      EXPECT_EQ(c.reported, impl);
    } else {
      EXPECT_EQ(nullptr, static_cast<mfxSession>(session));
    }
  }
}

// The 1 fails the first MFXInit call alone. The search must go on to the next adapter and report
// that one, HARDWARE2, as the session's implementation.
TEST_F(MfxDoubleTest, TheSecondAdapterAnswersWhenTheFirstRefuses) {
  hardware_.FailCall("MFXInit", 1, MFX_ERR_UNSUPPORTED);
  mfxVersion version = Version11();
  MFXVideoSession session;
  ASSERT_EQ(MFX_ERR_NONE, session.Init(MFX_IMPL_AUTO_ANY, &version));
  mfxIMPL impl = 0;
  ASSERT_EQ(MFX_ERR_NONE, session.QueryIMPL(&impl));
  EXPECT_EQ(MFX_IMPL_HARDWARE2, impl);
}

// The encoder is never initialized, so NOT_INITIALIZED is a runtime's own answer and not the
// dispatcher's INVALID_HANDLE; the two call counts tell which runtime gave it.
TEST_F(MfxDoubleTest, CallsReachTheSessionsOwnRuntime) {
  mfxVersion version = Version11();
  MFXVideoSession session;
  ASSERT_EQ(MFX_ERR_NONE, session.Init(MFX_IMPL_SOFTWARE, &version));
  MFXVideoENCODE encoder(session);
  mfxEncodeStat stat = {};
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, encoder.GetEncodeStat(&stat));
  EXPECT_EQ(1, software_.CountCalls("MFXVideoENCODE_GetEncodeStat"));
  EXPECT_EQ(0, hardware_.CountCalls("MFXVideoENCODE_GetEncodeStat"));
}

// A null session names no runtime to forward to, so the dispatcher has to answer by itself.
TEST_F(MfxDoubleTest, CallsWithoutASessionAreRefused) {
  mfxIMPL impl = 0;
  EXPECT_EQ(MFX_ERR_INVALID_HANDLE, MFXQueryIMPL(nullptr, &impl));
  EXPECT_EQ(MFX_ERR_INVALID_HANDLE, MFXVideoENCODE_Close(nullptr));
  EXPECT_EQ(MFX_ERR_INVALID_HANDLE, MFXClose(nullptr));
  EXPECT_EQ(MFX_ERR_NULL_PTR, MFXInit(MFX_IMPL_AUTO_ANY, nullptr, nullptr));
}

TEST(AbsentRuntime, NoSessionOpensAndNothingStaysLoaded) {
  testsupport::TempFolder empty;
  const struct {
    const char* what;
    std::wstring folder;
  } cases[] = {{"no runtime library", empty.path()},
               {"a runtime without ENCODE Init", qsvtest::IncompleteDoubleFolder()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetMfxRuntimeFolder(c.folder.c_str());
    mfxVersion version = Version11();
    // Starts as a non-null value, so the null check below holds only if MFXInit clears the handle
    // when it fails.
    mfxSession session = reinterpret_cast<mfxSession>(1);
    EXPECT_EQ(MFX_ERR_UNSUPPORTED, MFXInit(MFX_IMPL_AUTO_ANY, &version, &session));
    EXPECT_EQ(nullptr, session);
    // GetModuleHandleW finds only modules that are loaded now and adds no reference. In the second
    // case a library is there but lacks an entry point, so it must have been let go again.
    EXPECT_EQ(nullptr, GetModuleHandleW(L"libmfxhw32.dll"));
    EXPECT_EQ(nullptr, GetModuleHandleW(L"libmfxsw32.dll"));
  }
  // The folder outlives this test, and the temporary one is about to go; null returns to the
  // default search.
  SetMfxRuntimeFolder(nullptr);
}

TEST(DefaultSearch, TheTestProgramsFolderHoldsNoRuntime) {
  // The default search covers the application's and the system folder only;
  // neither has a runtime here, so the engine sees none.
  SetMfxRuntimeFolder(nullptr);
  mfxVersion version = Version11();
  mfxSession session = nullptr;
  EXPECT_EQ(MFX_ERR_UNSUPPORTED, MFXInit(MFX_IMPL_AUTO_ANY, &version, &session));
}

}  // namespace
