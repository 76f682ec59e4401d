// The HEVC encoder plug-in loader: where it looks for the kernel module, and
// the order in which it tries the Media SDK's plug-in, a software session and
// the kernel module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MfxDoubleFixture.h"
#include "MfxEncoder.h"
#include "UserPluginLoader.h"

using qsvtest::MfxDoubleTest;

namespace {

// Everything up to the last backslash or colon is kept and the file name replaced. "C:a.dll"
// therefore stays relative to the current folder of drive C.
TEST(KernelPluginPath, IsDerivedFromTheModulesOwnPath) {
  const struct {
    const wchar_t* module;
    const wchar_t* expected;
  } cases[] = {
      {L"C:\\Filters\\a.dll", L"C:\\Filters\\QEncH265Krn.dll"},
      {L"C:\\a\\b\\c.ax", L"C:\\a\\b\\QEncH265Krn.dll"},
      {L"C:a.dll", L"C:QEncH265Krn.dll"},
      // Neither separator: no folder to look in, and never the search path.
      {L"a.dll", L""},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(std::wstring(c.expected), KernelPluginPathBeside(c.module)) << c.module;
}

std::wstring KernelFolder() { return qsvtest::WindowsPath(HEVC_KERNEL_DOUBLE_FOLDER); }

// Holds its own reference to the kernel module for the whole test. The loader may free the module,
// but it stays mapped, so alive_ can still be called to see whether any plug-in object was left
// over.
class PluginLoaderTest : public MfxDoubleTest {
 protected:
  void SetUp() override {
    MfxDoubleTest::SetUp();
    kernel_ = LoadLibraryW((KernelFolder() + L"\\QEncH265Krn.dll").c_str());
    ASSERT_NE(nullptr, kernel_);
    // The cast goes through void* because GetProcAddress returns a generic function pointer type.
    alive_ = reinterpret_cast<LONG (*)()>(reinterpret_cast<void*>(GetProcAddress(kernel_, "Test_PluginsAlive")));
    ASSERT_NE(nullptr, alive_);
    // By default this module seems to lie where no kernel module is.
    UserPluginLoader::SetModulePathForTests((qsvtest::DoubleFolder() + L"\\filter.dll").c_str());
  }
  void TearDown() override {
    // The path is static and would otherwise carry over into later tests.
    UserPluginLoader::SetModulePathForTests(nullptr);
    if (kernel_) FreeLibrary(kernel_);
    MfxDoubleTest::TearDown();
  }
  // Opens a session and then forgets the calls that took, so Calls() begins with the loader's own.
  // Tests script their failures after this, not before.
  void OpenAutoAny() {
    hardware_.Reset();
    software_.Reset();
    mfxVersion version = {1, 1};
    ASSERT_EQ(MFX_ERR_NONE, session_.Init(MFX_IMPL_AUTO_ANY, &version));
    hardware_.Reset();
  }

  HMODULE kernel_ = nullptr;
  LONG (*alive_)() = nullptr;
  MFXVideoSession session_;
};

TEST_F(PluginLoaderTest, TheSdkPluginOnTheSessionAsOpened) {
  OpenAutoAny();
  UserPluginLoader loader(&session_);
  mfxIMPL impl = MFX_IMPL_AUTO_ANY;
  mfxVersion version = {1, 1};
  EXPECT_EQ(MFX_ERR_NONE, loader.Load(&impl, &version));
  // Unchanged, because the first attempt succeeded and the session was not reopened.
  EXPECT_EQ(MFX_IMPL_AUTO_ANY, impl);
  EXPECT_EQ(std::vector<std::string>{"MFXVideoUSER_Load"}, hardware_.Calls());
  loader.Unload();
  loader.Unload();
  EXPECT_EQ((std::vector<std::string>{"MFXVideoUSER_Load", "MFXVideoUSER_UnLoad"}), hardware_.Calls())
      << "a second Unload does nothing";
  session_.Close();
}

TEST_F(PluginLoaderTest, FallsBackToASoftwareSessionThenToTheKernelModule) {
  // The hardware load fails in all three rows. The flags decide whether the software session has
  // the plug-in and, if not, whether a kernel module lies beside this module.
  const struct {
    const char* what;
    bool softwareLoadFails;
    bool kernelBeside;
    mfxStatus expected;
    bool kernelLoaded;
  } cases[] = {
      {"software session has the plug-in", false, false, MFX_ERR_NONE, false},
      {"kernel module beside this module", true, true, MFX_ERR_NONE, true},
      {"nothing anywhere", true, false, MFX_ERR_UNSUPPORTED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenAutoAny();
    hardware_.FailCall("MFXVideoUSER_Load", 0, MFX_ERR_UNSUPPORTED);
    if (c.softwareLoadFails) software_.FailCall("MFXVideoUSER_Load", 0, MFX_ERR_UNSUPPORTED);
    if (c.kernelBeside) UserPluginLoader::SetModulePathForTests((KernelFolder() + L"\\filter.dll").c_str());
    {
      // The loader lives in an inner scope so that it is destroyed before the session it points to
      // is closed.
      UserPluginLoader loader(&session_);
      mfxIMPL impl = MFX_IMPL_AUTO_ANY;
      mfxVersion version = {1, 1};
      EXPECT_EQ(c.expected, loader.Load(&impl, &version));
      EXPECT_EQ(MFX_IMPL_SOFTWARE, impl) << "the session was reopened in software";
      // The hardware session is tried once and closed; the rest happens on the software session.
      EXPECT_EQ((std::vector<std::string>{"MFXVideoUSER_Load", "MFXClose"}), hardware_.Calls());
      std::vector<std::string> software = {"MFXInit", "MFXVideoUSER_Load"};
      // Registering is the only extra call the kernel module makes on the session, and it comes
      // after the software load has failed.
      if (c.kernelLoaded) software.push_back("MFXVideoUSER_Register");
      EXPECT_EQ(software, software_.Calls());
      mfxIMPL now = 0;
      EXPECT_EQ(MFX_ERR_NONE, session_.QueryIMPL(&now));
      EXPECT_EQ(MFX_IMPL_SOFTWARE, now);
      EXPECT_EQ(c.kernelLoaded, loader.HasKernelPlugin());
      EXPECT_EQ(c.kernelLoaded ? 1 : 0, alive_());
      loader.Unload();
      EXPECT_EQ(0, alive_());
      EXPECT_EQ(c.kernelLoaded ? 1 : 0, software_.CountCalls("MFXVideoUSER_Unregister"));
      // Unload takes back what Load did: Unregister for the kernel module, UnLoad otherwise. The
      // row where nothing was found also expects one UnLoad.
      EXPECT_EQ(c.kernelLoaded ? 0 : 1, software_.CountCalls("MFXVideoUSER_UnLoad"));
    }
    // SetUp runs once for the test and not for each row, so the path without a kernel module is
    // put back here.
    UserPluginLoader::SetModulePathForTests((qsvtest::DoubleFolder() + L"\\filter.dll").c_str());
    session_.Close();
  }
}

TEST_F(PluginLoaderTest, AFailedReopeningIsAnswered) {
  OpenAutoAny();
  hardware_.FailCall("MFXVideoUSER_Load", 0, MFX_ERR_UNSUPPORTED);
  software_.SetInitAnswer(MFX_ERR_UNSUPPORTED);
  UserPluginLoader loader(&session_);
  mfxIMPL impl = MFX_IMPL_AUTO_ANY;
  mfxVersion version = {1, 1};
  // Media SDK errors are negative and warnings positive, so this accepts any error but no warning.
  EXPECT_GT(MFX_ERR_NONE, loader.Load(&impl, &version));
  // The old session was closed before the reopening failed, so none is left, and no plug-in may be
  // tried on it.
  EXPECT_EQ(nullptr, static_cast<mfxSession>(session_));
  EXPECT_EQ(0, software_.CountCalls("MFXVideoUSER_Load"));
  // Has to cope with a session that no longer exists.
  loader.Unload();
}

TEST_F(PluginLoaderTest, AnotherImplementationGoesStraightToTheKernelModule) {
  software_.Reset();
  mfxVersion version = {1, 1};
  ASSERT_EQ(MFX_ERR_NONE, session_.Init(MFX_IMPL_SOFTWARE, &version));
  software_.Reset();
  software_.FailCall("MFXVideoUSER_Load", 0, MFX_ERR_UNSUPPORTED);
  UserPluginLoader::SetModulePathForTests((KernelFolder() + L"\\filter.dll").c_str());
  UserPluginLoader loader(&session_);
  mfxIMPL impl = MFX_IMPL_SOFTWARE;
  EXPECT_EQ(MFX_ERR_NONE, loader.Load(&impl, &version));
  // There is no MFXClose or MFXInit here: a session opened as software is not reopened, and the
  // kernel module follows the failed load directly.
  EXPECT_EQ((std::vector<std::string>{"MFXVideoUSER_Load", "MFXVideoUSER_Register"}), software_.Calls());
  EXPECT_TRUE(loader.HasKernelPlugin());
  loader.Unload();
  session_.Close();
}

TEST_F(PluginLoaderTest, OnlyAnHevcCoreLoadsAndUnloadsAPlugin) {
  {
    // Starts as an error, so the constructor has to write its result for the check to pass.
    mfxStatus status = MFX_ERR_UNKNOWN;
    CMfxEncoder avc(MFX_CODEC_AVC, 1, 1, &status);
    EXPECT_EQ(MFX_ERR_NONE, status);
  }
  // Counted after the scope has closed, so the encoder's destructor is covered as well.
  EXPECT_EQ(0, hardware_.CountCalls("MFXVideoUSER_Load"));
  EXPECT_EQ(0, hardware_.CountCalls("MFXVideoUSER_UnLoad"));
  {
    mfxStatus status = MFX_ERR_UNKNOWN;
    CMfxEncoder hevc(MFX_CODEC_HEVC, 1, 1, &status);
    EXPECT_EQ(MFX_ERR_NONE, status);
    EXPECT_EQ(1, hardware_.CountCalls("MFXVideoUSER_Load"));
  }
  EXPECT_EQ(1, hardware_.CountCalls("MFXVideoUSER_UnLoad"));
}

}  // namespace
