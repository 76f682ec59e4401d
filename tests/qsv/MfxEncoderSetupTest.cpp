// The encoder core's set-up against the runtime double: what Init decides,
// the calls it makes and in which order, and what a failure at each leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "temp_folder.h"

using qsvtest::CoreTest;
using qsvtest::EncoderBlock;
using qsvtest::VppBlock;

namespace {

// Frames from system memory, with a device manager to hand out: the
// allocator of an upstream hardware decoder.
class TestD3DAllocator : public D3DFrameAllocator {
 public:
  mfxStatus Init(void*) override { return MFX_ERR_NONE; }
  mfxStatus Close() override { return frames_.Close(); }
  mfxStatus AllocFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) override {
    // Noted before the refusal below, so a failed request is recorded too.
    lastRequest = *request;
    if (failAlloc) return MFX_ERR_DEVICE_FAILED;
    return frames_.AllocFrames(request, response);
  }
  mfxStatus LockFrame(mfxMemId mid, mfxFrameData* data) override { return frames_.LockFrame(mid, data); }
  mfxStatus UnlockFrame(mfxMemId mid, mfxFrameData* data) override { return frames_.UnlockFrame(mid, data); }
  mfxStatus GetFrameHDL(mfxMemId, mfxHDL*) override { return MFX_ERR_UNSUPPORTED; }
  mfxStatus FreeFrames(mfxFrameAllocResponse* response) override {
    ++frees;
    return frames_.FreeFrames(response);
  }
  // The object's own address serves as the handle: it is non-null and differs between two
  // allocators.
  mfxHDL GetDeviceManager() override { return this; }

  mfxFrameAllocRequest lastRequest = {};
  bool failAlloc = false;
  int frees = 0;

 private:
  SysMemFrameAllocator frames_;
};

// Occurrences count from 1. A call that was not made fails the test but does not end it; the
// caller then goes on with zeroed parameters.
MfxDoubleCallParams Params(const MfxDouble& runtime, const char* call, int occurrence = 1) {
  MfxDoubleCallParams params = {};
  EXPECT_TRUE(runtime.CallParams(call, occurrence, &params)) << call << " #" << occurrence;
  return params;
}

// The calls after the session opened.
std::vector<std::string> CallsAfterInit(const MfxDouble& runtime) {
  // Cuts up to and including the first MFXInit, which leaves out whatever the session's opening
  // recorded. If no MFXInit was recorded, the list is returned whole.
  std::vector<std::string> calls = runtime.Calls();
  auto init = std::find(calls.begin(), calls.end(), "MFXInit");
  if (init != calls.end()) calls.erase(calls.begin(), init + 1);
  return calls;
}

// One row of settings and what Start must decide from them. A zero in a field marked with a
// default leaves the value that EncoderBlock or VppBlock chose.
struct InitDecisionCase {
  const char* what;
  mfxU16 cropW, cropH;
  mfxU16 storedWidth, storedHeight;  // 0: aligned from the crop
  mfxU32 inputFourcc;  // 0: as the encoder's
  mfxU32 inRateN, inRateD, outRateN, outRateD;
  mfxU16 asyncDepth;
  mfxU16 upstreamSurfaces;
  mfxU16 vppOutSuggested, encodeSuggested;
  // Expected:
  bool vpp;
  // With the VPP stage its output and the encoder's input share the surfaces, so both suggestions
  // are added: 2 + 3 = 5. A suggestion of 0 from the VPP side counts as 1, giving 1 + 3 = 4.
  // Without the stage the core holds no surfaces.
  mfxU16 surfaces;
  // Equals the surface count when the VPP stage runs. Otherwise it is the upstream's count, or 15
  // when the upstream names none.
  mfxU32 poolLimit;
  mfxU16 vppAsyncDepth;  // of the VPP stage's parameters, when it runs
  mfxU32 vppOutRateN, vppOutRateD;
};

// The two large rows sit on either side of the limit: 2560x1600 is 4,096,000 pixels and cuts a
// depth of 3 to 2, while 2000x2000 is exactly 4,000,000 and keeps 3. That row states its stored
// height so that alignment cannot push it over the limit.
const InitDecisionCase kInitDecisions[] = {
    {"identical descriptions: no VPP stage, the pool keeps its default", 176, 144, 0, 0, 0, 30, 1, 30, 1, 0, 0, 2, 3,
     false, 0, 15, 0, 0, 0},
    {"no VPP stage: the pool follows the upstream's surfaces", 176, 144, 0, 0, 0, 30, 1, 30, 1, 0, 6, 2, 3, false, 0, 6,
     0, 0, 0},
    {"a stored width wider than the visible one takes the VPP stage", 1918, 1080, 1920, 0, 0, 30, 1, 30, 1, 0, 0, 2, 3,
     true, 5, 5, 0, 30, 1},
    {"another input FourCC takes the VPP stage", 176, 144, 0, 0, MFX_FOURCC_YV12, 30, 1, 30, 1, 0, 0, 2, 3, true, 5, 5, 0,
     30, 1},
    {"an equal rate in other terms is copied to the output", 176, 144, 0, 0, MFX_FOURCC_YV12, 60, 2, 30, 1, 0, 0, 2, 3,
     true, 5, 5, 0, 60, 2},
    {"then equal descriptions need no VPP stage", 176, 144, 0, 0, 0, 60, 2, 30, 1, 0, 0, 2, 3, false, 0, 15, 0, 0, 0},
    {"another rate stays", 176, 144, 0, 0, 0, 30, 1, 25, 1, 0, 0, 2, 3, true, 5, 5, 0, 25, 1},
    {"above 4,000,000 pixels the VPP stage works two frames ahead", 2560, 1600, 0, 0, MFX_FOURCC_YV12, 30, 1, 30, 1, 3,
     0, 2, 3, true, 5, 5, 2, 30, 1},
    {"exactly 4,000,000 pixels keeps the caller's depth", 2000, 2000, 0, 2000, MFX_FOURCC_YV12, 30, 1, 30, 1, 3, 0, 2, 3,
     true, 5, 5, 3, 30, 1},
    {"a VPP suggestion of 0 counts as one surface", 176, 144, 0, 0, MFX_FOURCC_YUY2, 30, 1, 30, 1, 0, 0, 0, 3, true, 4,
     4, 0, 30, 1},
};

TEST_F(CoreTest, InitDecidesTheVppStageTheSurfacesAndThePool) {
  for (const auto& c : kInitDecisions) {
    SCOPED_TRACE(c.what);
    hardware_.Reset();
    MfxDoubleScript script;
    script.vppOutSuggested = c.vppOutSuggested;
    script.encodeSuggested = c.encodeSuggested;
    hardware_.SetScript(script);
    auto core = MakeCore();
    EncodeParamBlock encoder = EncoderBlock(c.cropW, c.cropH);
    // Stored size and depth are changed before VppBlock is called, because the VPP description is
    // derived from this block. Changing them afterwards would make the two descriptions differ and
    // bring in a VPP stage the row does not ask for.
    if (c.storedWidth) encoder.params.mfx.FrameInfo.Width = c.storedWidth;
    if (c.storedHeight) encoder.params.mfx.FrameInfo.Height = c.storedHeight;
    encoder.params.AsyncDepth = c.asyncDepth;
    mfxVideoParam vpp = VppBlock(encoder, c.inputFourcc);
    vpp.vpp.In.FrameRateExtN = c.inRateN;
    vpp.vpp.In.FrameRateExtD = c.inRateD;
    vpp.vpp.Out.FrameRateExtN = c.outRateN;
    vpp.vpp.Out.FrameRateExtD = c.outRateD;
    // Has to be set before Start, which fixes the pool limit.
    core->m_nUpstreamSurfaces = c.upstreamSurfaces;
    ASSERT_EQ(MFX_ERR_NONE, core->Start(&encoder, &vpp, &notifier_));
    EXPECT_EQ(c.vpp, core->m_bUseVpp != 0);
    EXPECT_EQ(c.surfaces, core->SurfaceCount());
    EXPECT_EQ(c.poolLimit, core->PoolLimit());
    // For 2560x1600 this stays 3 although MFXVideoVPP_Init receives 2, so the cut must not reach
    // the caller's block.
    EXPECT_EQ(c.asyncDepth, vpp.AsyncDepth) << "the caller's VPP block takes the encoder's depth";
    EXPECT_EQ(c.vpp ? 1 : 0, hardware_.CountCalls("MFXVideoVPP_Init"));
    // The core brings its own allocator only when it needs surfaces between the VPP stage and the
    // encoder. Without that stage the session is given none.
    EXPECT_EQ(c.vpp ? 1 : 0, hardware_.CountCalls("MFXVideoCORE_SetFrameAllocator")) << "the own allocator";
    if (c.vpp) {
      const MfxDoubleCallParams vppInit = Params(hardware_, "MFXVideoVPP_Init");
      EXPECT_EQ(c.vppAsyncDepth, vppInit.params.AsyncDepth);
      EXPECT_EQ(c.vppOutRateN, vppInit.params.vpp.Out.FrameRateExtN);
      EXPECT_EQ(c.vppOutRateD, vppInit.params.vpp.Out.FrameRateExtD);
      EXPECT_EQ(MFX_EXTBUFF_VPP_DONOTUSE, vppInit.extIds[0]);
      // The encoder codes what the VPP stage puts out.
      const MfxDoubleCallParams encodeInit = Params(hardware_, "MFXVideoENCODE_Init");
      EXPECT_EQ(c.vppOutRateN, encodeInit.params.mfx.FrameInfo.FrameRateExtN);
    }
    EXPECT_EQ(MFX_ERR_NONE, core->Stop());
  }
}

// Pattern 0x01 is input from video memory and 0x02 from system memory; 0x11 and 0x22 are the same
// for both input and output of the VPP stage. Video memory needs both conditions: software with a
// Direct3D allocator, or hardware without one, falls back to system memory. The 0x200 row checks
// that extra bits beside the adapter do not hide the hardware.
TEST_F(CoreTest, VideoMemoryOnlyOnHardwareWithADirect3DAllocator) {
  // Every hardware adapter counts as hardware here, as it does for the
  // filter object and its pins.
  const struct {
    mfxIMPL impl;
    bool d3d;
    mfxU16 encoderPattern, vppPattern;
  } cases[] = {
      {MFX_IMPL_HARDWARE, true, 0x01, 0x11},  {MFX_IMPL_HARDWARE2 | 0x200, true, 0x01, 0x11},
      {MFX_IMPL_HARDWARE3, true, 0x01, 0x11}, {MFX_IMPL_HARDWARE4, true, 0x01, 0x11},
      {MFX_IMPL_SOFTWARE, true, 0x02, 0x22},  {MFX_IMPL_AUTO_ANY, true, 0x02, 0x22},
      {MFX_IMPL_HARDWARE, false, 0x02, 0x22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "implementation " << c.impl << (c.d3d ? " with" : " without")
                                    << " a Direct3D allocator");
    hardware_.Reset();
    hardware_.SetReportedImplementation(c.impl);
    // Both allocators are declared before the core, so they are destroyed after it and the core
    // can still give surfaces back.
    TestD3DAllocator d3d;
    SysMemFrameAllocator system;
    auto core = MakeCore();
    MFXFrameAllocator* external = c.d3d ? static_cast<MFXFrameAllocator*>(&d3d) : &system;
    ASSERT_EQ(MFX_ERR_NONE, core->SetExternalFrameAllocator(external));
    // The session gets a device handle only from a Direct3D allocator; the system memory allocator
    // has none to offer.
    EXPECT_EQ(c.d3d ? 1 : 0, hardware_.CountCalls("MFXVideoCORE_SetHandle"));
    EncodeParamBlock encoder = EncoderBlock(176, 144);
    // YV12 input differs from the encoder's format and so forces the VPP stage, without which
    // there would be no MFXVideoVPP_Init to inspect.
    mfxVideoParam vpp = VppBlock(encoder, MFX_FOURCC_YV12);
    ASSERT_EQ(MFX_ERR_NONE, core->Start(&encoder, &vpp, &notifier_));
    EXPECT_EQ(c.encoderPattern, Params(hardware_, "MFXVideoENCODE_Query").params.IOPattern);
    EXPECT_EQ(c.vppPattern, Params(hardware_, "MFXVideoVPP_Init").params.IOPattern);
    // The external allocator makes the surfaces; no allocator of the core's own.
    EXPECT_EQ(1, hardware_.CountCalls("MFXVideoCORE_SetFrameAllocator"));
    if (c.d3d) {
      EXPECT_EQ(5, d3d.lastRequest.NumFrameSuggested);
    }
    EXPECT_EQ(MFX_ERR_NONE, core->Stop());
    if (c.d3d) {
      // Stop has to hand the surfaces back to the external allocator, and exactly once.
      EXPECT_EQ(1, d3d.frees);
    }
    core.reset();
  }
}

// A second allocator is answered with success but ignored. Callers therefore cannot tell from the
// status whether theirs is in use, and the session is not given another one.
TEST_F(CoreTest, OnlyTheFirstExternalAllocatorCounts) {
  auto core = MakeCore();
  TestD3DAllocator first, second;
  EXPECT_EQ(MFX_ERR_NONE, core->SetExternalFrameAllocator(&first));
  EXPECT_EQ(MFX_ERR_NONE, core->SetExternalFrameAllocator(&second));
  EXPECT_EQ(&first, core->m_pExternalAllocator);
  EXPECT_EQ(1, hardware_.CountCalls("MFXVideoCORE_SetFrameAllocator"));
}

// Start closes both components first, even on a fresh core, so that a restart begins from the same
// state. Surface counts are queried only when the VPP stage needs surfaces, and that stage is
// initialized last, after the encoder has reported its parameters.
TEST_F(CoreTest, StartCallsTheEncoderInOrder) {
  auto core = MakeCore();
  EncodeParamBlock encoder = EncoderBlock(176, 144);
  mfxVideoParam vpp = VppBlock(encoder);
  ASSERT_EQ(MFX_ERR_NONE, core->Start(&encoder, &vpp, &notifier_));
  const std::vector<std::string> plain = {"MFXVideoENCODE_Close",     "MFXVideoVPP_Close",
                                          "MFXQueryIMPL",             "MFXVideoENCODE_Query",
                                          "MFXVideoENCODE_Init",      "MFXVideoENCODE_GetVideoParam"};
  EXPECT_EQ(plain, CallsAfterInit(hardware_));
  core->Stop();

  // The session stays open between the two starts. The second list is therefore compared whole:
  // after this reset it holds no MFXInit to cut at.
  hardware_.Reset();
  mfxVideoParam converting = VppBlock(encoder, MFX_FOURCC_YUY2);
  ASSERT_EQ(MFX_ERR_NONE, core->Start(&encoder, &converting, &notifier_));
  const std::vector<std::string> withVpp = {
      "MFXVideoENCODE_Close",       "MFXVideoVPP_Close",    "MFXQueryIMPL",        "MFXVideoCORE_SetFrameAllocator",
      "MFXVideoVPP_QueryIOSurf",    "MFXVideoENCODE_QueryIOSurf", "MFXVideoENCODE_Query",
      "MFXVideoENCODE_Init",        "MFXVideoENCODE_GetVideoParam", "MFXVideoVPP_Init"};
  EXPECT_EQ(withVpp, hardware_.Calls());
}

// The first reset asks for 10 kbps more on both rates and the second returns to the requested
// ones: 800/1200 goes to 810/1210 and back. Both come before MFXVideoENCODE_GetVideoParam, so the
// parameters read back are those of the requested rate.
TEST_F(CoreTest, VariableRateIsResetTwiceAfterInit) {
  auto core = MakeCore();
  EncodeParamBlock encoder = EncoderBlock(176, 144);
  encoder.params.mfx.RateControlMethod = MFX_RATECONTROL_VBR;
  encoder.params.mfx.TargetKbps = 800;
  encoder.params.mfx.MaxKbps = 1200;
  mfxVideoParam vpp = VppBlock(encoder);
  ASSERT_EQ(MFX_ERR_NONE, core->Start(&encoder, &vpp, &notifier_));
  const std::vector<std::string> calls = CallsAfterInit(hardware_);
  // There is no VPP stage here, so the encoder's calls end the list.
  const std::vector<std::string> tail(calls.end() - 4, calls.end());
  EXPECT_EQ((std::vector<std::string>{"MFXVideoENCODE_Init", "MFXVideoENCODE_Reset", "MFXVideoENCODE_Reset",
                                      "MFXVideoENCODE_GetVideoParam"}),
            tail);
  EXPECT_EQ(810, Params(hardware_, "MFXVideoENCODE_Reset", 1).params.mfx.TargetKbps);
  EXPECT_EQ(1210, Params(hardware_, "MFXVideoENCODE_Reset", 1).params.mfx.MaxKbps);
  EXPECT_EQ(800, Params(hardware_, "MFXVideoENCODE_Reset", 2).params.mfx.TargetKbps);
  EXPECT_EQ(1200, Params(hardware_, "MFXVideoENCODE_Reset", 2).params.mfx.MaxKbps);
}

// Start passes the parameters through MFXVideoENCODE_Query before Init. Whatever QPs come back
// from it, Init must receive the caller's 24, 26 and 28.
TEST_F(CoreTest, ConstantQpInitGetsTheRequestedQps) {
  MfxDoubleScript script;
  script.queryQpChange = 3;
  hardware_.SetScript(script);
  auto core = MakeCore();
  EncodeParamBlock encoder = EncoderBlock(176, 144);
  encoder.params.mfx.RateControlMethod = MFX_RATECONTROL_CQP;
  encoder.params.mfx.QPI = 24;
  encoder.params.mfx.QPP = 26;
  encoder.params.mfx.QPB = 28;
  mfxVideoParam vpp = VppBlock(encoder);
  ASSERT_EQ(MFX_ERR_NONE, core->Start(&encoder, &vpp, &notifier_));
  const MfxDoubleCallParams init = Params(hardware_, "MFXVideoENCODE_Init");
  EXPECT_EQ(24, init.params.mfx.QPI);
  EXPECT_EQ(26, init.params.mfx.QPP);
  EXPECT_EQ(28, init.params.mfx.QPB);
}

// Low latency needs depth 1 and reference distance 1 together; either one alone leaves the
// caller's coding option in force. The option is replaced and not added to, which is why
// NumExtParam stays 1. The replacement leaves AUDelimiter at 0, while the caller's option has it
// switched off.
TEST_F(CoreTest, LowLatencyReplacesTheCodingOption) {
  const struct {
    mfxU16 asyncDepth, gopRefDist;
    mfxU16 maxDecFrameBuffering, auDelimiter;
  } cases[] = {{1, 1, 1, 0}, {1, 3, 0, MFX_CODINGOPTION_OFF}, {2, 1, 0, MFX_CODINGOPTION_OFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.asyncDepth << ", reference distance " << c.gopRefDist);
    hardware_.Reset();
    auto core = MakeCore();
    EncodeParamBlock encoder = EncoderBlock(176, 144);
    encoder.params.AsyncDepth = c.asyncDepth;
    encoder.params.mfx.GopRefDist = c.gopRefDist;
    mfxVideoParam vpp = VppBlock(encoder);
    ASSERT_EQ(MFX_ERR_NONE, core->Start(&encoder, &vpp, &notifier_));
    const MfxDoubleCallParams init = Params(hardware_, "MFXVideoENCODE_Init");
    EXPECT_EQ(1, init.params.NumExtParam);
    ASSERT_TRUE(init.hasCodingOption);
    EXPECT_EQ(c.maxDecFrameBuffering, init.codingOption.MaxDecFrameBuffering);
    EXPECT_EQ(c.auDelimiter, init.codingOption.AUDelimiter);
  }
}

// Start writes the encoder's parameters back into the caller's block, such as the buffer size of
// 3000. Target usage is the exception: the requested 2 stays although the encoder reports 7. The
// extension pointer must not be overwritten either, or the block would refer to storage it does
// not own.
TEST_F(CoreTest, TheCallersBlockGetsTheEncodersAnswerButItsTargetUsage) {
  MfxDoubleScript script;
  script.reportedTargetUsage = 7;
  script.reportedBufferSizeInKB = 3000;
  hardware_.SetScript(script);
  auto core = MakeCore();
  EncodeParamBlock encoder = EncoderBlock(1920, 1080);
  encoder.params.mfx.TargetUsage = 2;
  mfxVideoParam vpp = VppBlock(encoder);
  ASSERT_EQ(MFX_ERR_NONE, core->Start(&encoder, &vpp, &notifier_));
  EXPECT_EQ(2, encoder.params.mfx.TargetUsage);
  EXPECT_EQ(3000, encoder.params.mfx.BufferSizeInKB);
  EXPECT_EQ(encoder.extParams, encoder.params.ExtParam) << "the block keeps its own extension";
}

// One fault and its outcome. Errors from the calls that are examined come back from Start as they
// are. Warnings from Query and the two Init calls are dropped and Start reports success, but a
// warning from GetVideoParam ends the start and is returned.
struct InjectedFault {
  const char* call;
  mfxStatus injected;
  mfxStatus expected;  // of Start, unchanged
  bool initialized;
};

// Every Media SDK call of a start with the VPP stage and variable rate.
const InjectedFault kInitFaults[] = {
    {"MFXQueryIMPL", MFX_ERR_DEVICE_FAILED, MFX_ERR_NONE, true},  // counts as system memory
    {"MFXVideoCORE_SetFrameAllocator", MFX_ERR_DEVICE_FAILED, MFX_ERR_DEVICE_FAILED, false},
    {"MFXVideoVPP_QueryIOSurf", MFX_ERR_DEVICE_FAILED, MFX_ERR_NONE, true},  // not examined
    {"MFXVideoENCODE_QueryIOSurf", MFX_ERR_DEVICE_FAILED, MFX_ERR_NONE, true},
    {"MFXVideoENCODE_Query", MFX_ERR_INVALID_VIDEO_PARAM, MFX_ERR_INVALID_VIDEO_PARAM, false},
    {"MFXVideoENCODE_Query", MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, MFX_ERR_NONE, true},
    {"MFXVideoENCODE_Init", MFX_ERR_INVALID_VIDEO_PARAM, MFX_ERR_INVALID_VIDEO_PARAM, false},
    {"MFXVideoENCODE_Init", MFX_WRN_PARTIAL_ACCELERATION, MFX_ERR_NONE, true},
    {"MFXVideoENCODE_Reset", MFX_ERR_DEVICE_FAILED, MFX_ERR_DEVICE_FAILED, false},
    {"MFXVideoENCODE_GetVideoParam", MFX_WRN_PARTIAL_ACCELERATION, MFX_WRN_PARTIAL_ACCELERATION, false},
    {"MFXVideoVPP_Init", MFX_ERR_DEVICE_FAILED, MFX_ERR_DEVICE_FAILED, false},
    {"MFXVideoVPP_Init", MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, MFX_ERR_NONE, true},
};

TEST_F(CoreTest, AFailureAtAnyCallOfInitClosesEverythingAndIsReturned) {
  size_t heapBefore = 0;
  DWORD handlesBefore = 0;
  // The first round makes the one-time allocations; the second must leave
  // the heap and the handles as it found them.
  for (int round = 0; round < 2; ++round) {
    // The baseline is taken after a full first round, so memory and handles that stay allocated
    // once per process do not count as leaks.
    if (round == 1) {
      // The double's call records are not the core's.
      hardware_.Reset();
      heapBefore = qsvtest::StableHeapBytesInUse();
      handlesBefore = qsvtest::StableHandleCount();
    }
    for (const auto& fault : kInitFaults) {
      SCOPED_TRACE(testing::Message() << fault.call << " answering " << fault.injected);
      hardware_.Reset();
      auto core = MakeCore();
      // Only the first occurrence is made to fail, so the second Start below runs through the same
      // call undisturbed.
      hardware_.FailCall(fault.call, 1, fault.injected);
      EncodeParamBlock encoder = EncoderBlock(176, 144);
      // Without variable rate the encoder would not be reset, and without the YV12 input below the
      // VPP calls would be missing; those faults would then not be reached.
      encoder.params.mfx.RateControlMethod = MFX_RATECONTROL_VBR;
      mfxVideoParam vpp = VppBlock(encoder, MFX_FOURCC_YV12);
      const mfxStatus status = core->Start(&encoder, &vpp, &notifier_);
      EXPECT_EQ(fault.expected, status);
      EXPECT_EQ(fault.initialized, core->m_bInitialized != 0);
      if (!fault.initialized) {
        // Close ran after the failure: the components are closed, no surfaces remain.
        const std::vector<std::string> calls = hardware_.Calls();
        // The search for the closing calls begins at the failed call. Start itself opens with the
        // same two Close calls, and a search from the beginning would find those even if nothing
        // was closed after the failure.
        auto failed = std::find(calls.begin(), calls.end(), fault.call);
        ASSERT_NE(calls.end(), failed);
        EXPECT_NE(calls.end(), std::find(failed, calls.end(), "MFXVideoENCODE_Close"));
        EXPECT_NE(calls.end(), std::find(failed, calls.end(), "MFXVideoVPP_Close"));
        EXPECT_EQ(0, core->SurfaceCount());
        // The null arguments do not matter here: the missing initialization is reported first.
        EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, core->RunEncode(nullptr, nullptr));
        // The next start works; the core's own allocator is made once, unless
        // the session refused it.
        ASSERT_EQ(MFX_ERR_NONE, core->Start(&encoder, &vpp, &notifier_));
        const bool refused = std::string(fault.call) == "MFXVideoCORE_SetFrameAllocator";
        // A refused allocator is not kept, so the second start offers one again: two calls. After
        // any other fault the one from the first start is still in place.
        EXPECT_EQ(refused ? 2 : 1, hardware_.CountCalls("MFXVideoCORE_SetFrameAllocator"));
      }
      EXPECT_EQ(MFX_ERR_NONE, core->Stop());
    }
  }
  // Drops the double's call records of the last round before the heap is measured, as was done
  // before the baseline.
  hardware_.Reset();
  EXPECT_EQ(heapBefore, qsvtest::SettledHeapBytesInUse(heapBefore));
  EXPECT_EQ(handlesBefore, qsvtest::SettledHandleCount(handlesBefore));
}

// The allocator's own MFX_ERR_DEVICE_FAILED is not passed on; Start answers MFX_ERR_MEMORY_ALLOC
// instead. Surfaces are allocated before the encoder is initialized, so MFXVideoENCODE_Init is not
// reached.
TEST_F(CoreTest, AnAllocatorThatCannotAllocateGivesMemoryAlloc) {
  auto core = MakeCore();
  TestD3DAllocator allocator;
  allocator.failAlloc = true;
  ASSERT_EQ(MFX_ERR_NONE, core->SetExternalFrameAllocator(&allocator));
  EncodeParamBlock encoder = EncoderBlock(176, 144);
  mfxVideoParam vpp = VppBlock(encoder, MFX_FOURCC_YV12);
  EXPECT_EQ(MFX_ERR_MEMORY_ALLOC, core->Start(&encoder, &vpp, &notifier_));
  EXPECT_EQ(0, core->m_bInitialized);
  EXPECT_EQ(0, hardware_.CountCalls("MFXVideoENCODE_Init"));
}

// A refused restart is not harmless to a running core: the null block is reported only after the
// sync thread has ended. STILL_ACTIVE is the exit code Windows gives for a thread that still runs.
// Stop may follow, and may be repeated, with success each time.
TEST_F(CoreTest, ANullEncoderBlockStopsTheThreadAndIsRefused) {
  auto core = MakeCore();
  EncodeParamBlock encoder = EncoderBlock(176, 144);
  mfxVideoParam vpp = VppBlock(encoder);
  ASSERT_EQ(MFX_ERR_NONE, core->Start(&encoder, &vpp, &notifier_));
  EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), core->LastSyncThreadExitCode());
  EXPECT_EQ(MFX_ERR_NULL_PTR, core->Start(nullptr, &vpp, &notifier_));
  EXPECT_NE(static_cast<DWORD>(STILL_ACTIVE), core->LastSyncThreadExitCode());
  EXPECT_EQ(MFX_ERR_NULL_PTR, core->Start(&encoder, nullptr, &notifier_));
  EXPECT_EQ(MFX_ERR_NONE, core->Stop());
  EXPECT_EQ(MFX_ERR_NONE, core->Stop());
}

// Before the first start a reset succeeds without reaching the encoder. Afterwards the target rate
// is used for the maximum as well, and the request is filled with the parameters now in force.
TEST_F(CoreTest, ResetParamsChangesOnlyTheRate) {
  auto core = MakeCore();
  EncodeParamBlock request = EncoderBlock(176, 144);
  request.params.mfx.TargetKbps = 3000;
  EXPECT_EQ(MFX_ERR_NONE, core->ResetParams(&request));
  EXPECT_EQ(0, hardware_.CountCalls("MFXVideoENCODE_Reset")) << "nothing before the first start";

  EncodeParamBlock encoder = EncoderBlock(176, 144);
  mfxVideoParam vpp = VppBlock(encoder);
  ASSERT_EQ(MFX_ERR_NONE, core->Start(&encoder, &vpp, &notifier_));
  EXPECT_EQ(MFX_ERR_NONE, core->ResetParams(&request));
  MfxDoubleCallParams reset = Params(hardware_, "MFXVideoENCODE_Reset");
  EXPECT_EQ(3000, reset.params.mfx.TargetKbps);
  EXPECT_EQ(3000, reset.params.mfx.MaxKbps);
  EXPECT_EQ(3000, request.params.mfx.TargetKbps) << "the request reports the parameters in force";
  core->Stop();

  hardware_.Reset();
  // The second half repeats the reset under constant QP, with depth and reference distance at 1 so
  // that the low latency option has to be sent along again.
  encoder = EncoderBlock(176, 144);
  encoder.params.mfx.RateControlMethod = MFX_RATECONTROL_CQP;
  encoder.params.mfx.QPI = 22;
  encoder.params.mfx.QPP = 24;
  encoder.params.mfx.QPB = 26;
  encoder.params.AsyncDepth = 1;
  encoder.params.mfx.GopRefDist = 1;
  ASSERT_EQ(MFX_ERR_NONE, core->Start(&encoder, &vpp, &notifier_));
  request = encoder;
  request.params.mfx.QPP = 30;
  EXPECT_EQ(MFX_ERR_NONE, core->ResetParams(&request));
  reset = Params(hardware_, "MFXVideoENCODE_Reset");
  EXPECT_EQ(22, reset.params.mfx.QPI);
  EXPECT_EQ(30, reset.params.mfx.QPP);
  // The request still holds 26 for B pictures, yet 30 arrives. QPP and QPB share their words with
  // TargetKbps and MaxKbps, so the B value follows the P value just as the maximum follows the
  // target.
  EXPECT_EQ(30, reset.params.mfx.QPB);
  EXPECT_EQ(MFX_EXTBUFF_CODING_OPTION, reset.extIds[0]);
  EXPECT_EQ(1, reset.codingOption.MaxDecFrameBuffering) << "low latency for the reset";
}

// The answer is set before the core is built, because the constructor opens the session and
// reports its status. Calls on such a core must fail with a status and not touch the absent
// encoder.
TEST_F(CoreTest, WithoutComponentsEveryOperationAnswersNotInitialized) {
  // A session that opens with a warning leaves the core without components.
  hardware_.SetInitAnswer(MFX_WRN_PARTIAL_ACCELERATION);
  mfxStatus status = MFX_ERR_NONE;
  CMfxEncoder core(MFX_CODEC_AVC, 1, 1, &status);
  EXPECT_EQ(MFX_WRN_PARTIAL_ACCELERATION, status);
  EXPECT_EQ(nullptr, core.Encoder());
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, core.RunEncode(nullptr, nullptr));
  mfxEncodeStat stat;
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, core.GetEncodeStat(&stat));
  // The null check comes before the check for initialization, in contrast to RunEncode.
  EXPECT_EQ(MFX_ERR_NULL_PTR, core.GetEncodeStat(nullptr));
  mfxVideoParam params;
  EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, core.GetVideoParam(&params));
}

// Runs without the fixture, since no runtime may be found: the loader is pointed at an empty
// folder. The constructor reports MFX_ERR_UNSUPPORTED, and the core can still be called, stopped
// and destroyed.
TEST(CoreWithoutRuntime, ConstructionReportsTheMissingRuntime) {
  testsupport::TempFolder empty;
  SetMfxRuntimeFolder(empty.path().c_str());
  const DWORD handlesBefore = qsvtest::StableHandleCount();
  {
    // The inner scope destroys the core before the handles are counted again, so whatever its
    // constructor opened must be closed by then.
    mfxStatus status = MFX_ERR_NONE;
    CMfxEncoder core(MFX_CODEC_AVC, 1, 1, &status);
    EXPECT_EQ(MFX_ERR_UNSUPPORTED, status);
    EXPECT_EQ(nullptr, core.Encoder());
    EncodeParamBlock encoder = EncoderBlock(176, 144);
    mfxVideoParam vpp = VppBlock(encoder);
    EXPECT_EQ(MFX_ERR_NULL_PTR, core.Start(&encoder, nullptr, nullptr));
    EXPECT_EQ(MFX_ERR_NOT_INITIALIZED, core.RunEncode(nullptr, nullptr));
    EXPECT_EQ(MFX_ERR_NONE, core.Stop());
    (void)vpp;
  }
  EXPECT_EQ(handlesBefore, qsvtest::SettledHandleCount(handlesBefore));
  // The folder setting outlives this test, so it is cleared here as the fixture does in TearDown.
  SetMfxRuntimeFolder(nullptr);
}

}  // namespace
