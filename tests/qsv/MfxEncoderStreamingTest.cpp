// The encoder core's streaming half against the runtime double: outputs in
// submission order whatever order the runtime completes them in, draining,
// held inputs, the answers of the notifier, and every wait ending on a stop
// or a flush. Each test runs under a watchdog.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CoreFixture.h"
#include "watchdog.h"

using qsvtest::CoreTest;
using qsvtest::DeliveredUnit;
using qsvtest::EncoderBlock;
using qsvtest::InputPicture;
using qsvtest::VppBlock;
using testsupport::RunWithWatchdog;

namespace {

constexpr LONGLONG kFrame = 333333;

class StreamingTest : public CoreTest {
 protected:
  // A started core; the VPP stage when the input FourCC differs.
  std::unique_ptr<CMfxEncoder> StartCore(mfxU32 inputFourcc = 0, mfxU16 cropW = 176, mfxU16 cropH = 144) {
    auto core = MakeCore();
    encoder_ = EncoderBlock(cropW, cropH);
    vpp_ = VppBlock(encoder_, inputFourcc);
    inputInfo_ = vpp_.vpp.In;
    EXPECT_EQ(MFX_ERR_NONE, core->Start(&encoder_, &vpp_, &notifier_));
    return core;
  }
  InputPicture* Picture(int index) { return pictures_.Make(inputInfo_, index * kFrame); }
  // Submits pictures [first, first + count) and expects the given answer of each.
  void SubmitAll(CMfxEncoder* core, int first, int count, mfxStatus expected = MFX_ERR_NONE) {
    for (int i = first; i < first + count; ++i) EXPECT_EQ(expected, pictures_.Submit(core, Picture(i))) << i;
  }
  // Drains until the encoder has nothing more; the number of steps that gave a frame.
  int Drain(CMfxEncoder* core) {
    int frames = 0;
    mfxStatus status;
    while ((status = core->RunEncode(nullptr, nullptr)) == MFX_ERR_NONE) ++frames;
    EXPECT_EQ(MFX_ERR_MORE_DATA, status);
    return frames;
  }
  static std::vector<int> Orders(const std::vector<DeliveredUnit>& units) {
    std::vector<int> orders;
    for (const auto& unit : units) orders.push_back(unit.frameOrder);
    return orders;
  }
  static std::vector<int> Range(int first, int count) {
    std::vector<int> values;
    for (int i = first; i < first + count; ++i) values.push_back(i);
    return values;
  }
  void ScriptDelays(std::vector<int> delays, int latency = 0) {
    MfxDoubleScript script;
    script.latency = latency;
    script.completionDelayCount = static_cast<int>(delays.size());
    std::copy(delays.begin(), delays.end(), script.completionDelaysMs);
    hardware_.SetScript(script);
  }

  EncodeParamBlock encoder_;
  mfxVideoParam vpp_ = {};
  mfxFrameInfo inputInfo_ = {};
};

TEST_F(StreamingTest, OutputsComeInSubmissionOrderWhateverOrderTheyComplete) {
  RunWithWatchdog("OutputsComeInSubmissionOrder", 30000, [&] {
    ScriptDelays({25, 0, 5, 0});
    auto core = StartCore();
    SubmitAll(core.get(), 0, 12);
    ASSERT_TRUE(notifier_.WaitForUnits(12, 5000));
    const auto units = notifier_.Units();
    EXPECT_EQ(Range(0, 12), Orders(units));
    for (size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(ConvertToMfxTime(static_cast<LONGLONG>(i) * kFrame), units[i].timeStamp) << i;
      EXPECT_EQ(i % 4 == 0, units[i].idr) << i;  // the double's group of four pictures
    }
    core->Stop();
  });
}

TEST_F(StreamingTest, EachPictureOfTheVppStageGetsARecordOfItsOwn) {
  RunWithWatchdog("EachPictureOfTheVppStage", 30000, [&] {
    ScriptDelays({20, 0, 0});
    hardware_.SetVppAnswers({MFX_ERR_MORE_SURFACE, MFX_ERR_MORE_SURFACE, MFX_ERR_NONE});
    auto core = StartCore(MFX_FOURCC_YV12);
    ASSERT_TRUE(core->m_bUseVpp);
    EXPECT_EQ(MFX_ERR_NONE, pictures_.Submit(core.get(), Picture(0)));
    EXPECT_EQ(3, hardware_.CountCalls("MFXVideoENCODE_EncodeFrameAsync"));
    ASSERT_TRUE(notifier_.WaitForUnits(3, 5000));
    EXPECT_EQ(Range(0, 3), Orders(notifier_.Units()));
    // Every encode read a surface of the core's own, the VPP stage the picture.
    const auto surfaces = hardware_.Surfaces();
    ASSERT_EQ(6u, surfaces.size());
    for (const auto& seen : surfaces) {
      if (std::string(seen.stage) == "VPP") {
        EXPECT_EQ(MFX_FOURCC_YV12, seen.fourcc);
        EXPECT_TRUE(seen.hasPlanes);
      } else {
        EXPECT_EQ(MFX_FOURCC_NV12, seen.fourcc);
        EXPECT_FALSE(seen.hasPlanes);
      }
    }
    core->Stop();
  });
}

TEST_F(StreamingTest, AVppStageWantingMoreDataEncodesNothing) {
  RunWithWatchdog("AVppStageWantingMoreData", 30000, [&] {
    hardware_.SetVppAnswers({MFX_ERR_MORE_DATA});
    auto core = StartCore(MFX_FOURCC_YUY2);
    EXPECT_EQ(MFX_ERR_MORE_DATA, pictures_.Submit(core.get(), Picture(0)));
    EXPECT_EQ(1, hardware_.CountCalls("MFXVideoENCODE_EncodeFrameAsync"));
    EXPECT_TRUE(hardware_.Surfaces().empty()) << "no picture for the encoder";
    EXPECT_EQ(MFX_ERR_NONE, pictures_.Submit(core.get(), Picture(1)));
    ASSERT_TRUE(notifier_.WaitForUnits(1, 5000));
    core->Stop();
  });
}

TEST_F(StreamingTest, DrainingEndsOnlyAfterTheLastOutputIsDelivered) {
  RunWithWatchdog("DrainingEnds", 30000, [&] {
    ScriptDelays({0, 30}, 2);
    auto core = StartCore();
    SubmitAll(core.get(), 0, 2, MFX_ERR_MORE_DATA);  // the encoder keeps two frames
    SubmitAll(core.get(), 2, 3);
    EXPECT_EQ(2, Drain(core.get()));
    // When the drain answers MORE_DATA every output is out.
    EXPECT_EQ(Range(0, 5), Orders(notifier_.Units()));
    core->Stop();
  });
}

TEST_F(StreamingTest, AFlushEndsTheWaitForABitstream) {
  RunWithWatchdog("AFlushEndsTheWait", 30000, [&] {
    ScriptDelays({-1});
    auto core = StartCore();
    ASSERT_EQ(15u, core->PoolLimit());
    SubmitAll(core.get(), 0, 15);  // every record of the pool is now pending
    InputPicture* last = Picture(15);
    std::atomic<mfxStatus> status{1};
    std::thread streaming([&] { status = pictures_.Submit(core.get(), last); });
    Sleep(50);
    EXPECT_EQ(1, status.load()) << "waiting for a bitstream";
    const DWORD flushed = GetTickCount();
    core->m_bFlushing = 1;
    streaming.join();
    EXPECT_LT(GetTickCount() - flushed, 500u);
    EXPECT_EQ(kMfxEncoderStopping, status.load());
    EXPECT_EQ(15, hardware_.CountCalls("MFXVideoENCODE_EncodeFrameAsync")) << "nothing submitted";
    hardware_.CompleteHeld();
    core->Stop();
  });
}

TEST_F(StreamingTest, AStopEndsTheWaitForAFreeSurface) {
  RunWithWatchdog("AStopEndsTheWaitForAFreeSurface", 30000, [&] {
    // Two own surfaces, both kept by the VPP stage: the second picture of
    // the stage finds none free.
    MfxDoubleScript script;
    script.vppOutSuggested = 1;
    script.encodeSuggested = 1;
    script.vppKeepsOutputs = true;
    hardware_.SetScript(script);
    hardware_.SetVppAnswers({MFX_ERR_MORE_SURFACE, MFX_ERR_MORE_SURFACE, MFX_ERR_MORE_SURFACE});
    auto core = StartCore(MFX_FOURCC_YV12);
    ASSERT_EQ(2, core->SurfaceCount());
    InputPicture* picture = Picture(0);
    picture->surface->Data.Locked = 1;  // the runtime still reads the picture
    std::atomic<mfxStatus> status{1};
    std::thread streaming([&] { status = pictures_.Submit(core.get(), picture); });
    ASSERT_TRUE(notifier_.WaitForUnits(2, 5000));
    Sleep(20);
    EXPECT_EQ(1, status.load()) << "waiting for a free surface";
    core->RequestStop();
    streaming.join();
    EXPECT_EQ(kMfxEncoderStopping, status.load());
    EXPECT_EQ(1u, core->HeldInputCount()) << "the picture the runtime holds is kept";
    EXPECT_EQ(2, picture->sample.References());
    core->Stop();
    EXPECT_EQ(0u, core->HeldInputCount());
    EXPECT_EQ(1, picture->sample.References());
  });
}

TEST_F(StreamingTest, InputsAreHeldUntilTheRuntimeLetsGo) {
  RunWithWatchdog("InputsAreHeld", 30000, [&] {
    ScriptDelays({-1});
    auto core = StartCore();
    InputPicture* first = Picture(0);
    InputPicture* second = Picture(1);
    EXPECT_EQ(MFX_ERR_NONE, pictures_.Submit(core.get(), first));
    EXPECT_TRUE(core->m_bInputHeld);
    EXPECT_EQ(MFX_ERR_NONE, pictures_.Submit(core.get(), second));
    EXPECT_EQ(2u, core->HeldInputCount());
    EXPECT_EQ(2, first->sample.References());
    EXPECT_EQ(2, second->sample.References());

    // A surface of the upstream filter is never held nor deleted by the core.
    InputPicture* upstream = Picture(2);
    mfxFrameSurface1* upstreamSurface = upstream->surface;
    core->m_bUpstreamSurface = 1;
    EXPECT_EQ(MFX_ERR_NONE, pictures_.Submit(core.get(), upstream));
    EXPECT_FALSE(core->m_bInputHeld);
    EXPECT_EQ(1, upstream->sample.References());
    core->m_bUpstreamSurface = 0;

    hardware_.CompleteHeld();
    ASSERT_TRUE(notifier_.WaitForUnits(3, 5000));
    for (int i = 0; i < 1000 && core->HeldInputCount() > 0; ++i) Sleep(1);
    EXPECT_EQ(0u, core->HeldInputCount());
    EXPECT_EQ(1, first->sample.References());
    EXPECT_EQ(1, second->sample.References());
    EXPECT_EQ(0, upstreamSurface->Data.Locked);
    delete upstreamSurface;
    core->Stop();
  });
}

TEST_F(StreamingTest, APositiveAnswerOffersTheSameBitstreamAgain) {
  RunWithWatchdog("APositiveAnswer", 30000, [&] {
    notifier_.SetAnswers({1, 2, MFX_ERR_NONE});
    auto core = StartCore();
    SubmitAll(core.get(), 0, 3);
    ASSERT_TRUE(notifier_.WaitForUnits(5, 5000));
    EXPECT_EQ((std::vector<int>{0, 0, 0, 1, 2}), Orders(notifier_.Units()));
    core->Stop();
  });
}

TEST_F(StreamingTest, ANegativeAnswerFailsTheCoreAtOnce) {
  RunWithWatchdog("ANegativeAnswer", 30000, [&] {
    notifier_.SetAnswers({MFX_ERR_ABORTED});
    auto core = StartCore();
    SubmitAll(core.get(), 0, 1);
    ASSERT_TRUE(notifier_.WaitForUnits(1, 5000));
    for (int i = 0; i < 1000 && core->State() == 0; ++i) Sleep(1);
    EXPECT_EQ(2, core->State());
    // No wait for outputs that would never be delivered.
    const DWORD before = GetTickCount();
    EXPECT_EQ(MFX_ERR_ABORTED, pictures_.Submit(core.get(), Picture(1)));
    EXPECT_LT(GetTickCount() - before, 500u);
    core->Stop();
    EXPECT_EQ(1u, core->LastSyncThreadExitCode());
  });
}

TEST_F(StreamingTest, ARuntimeErrorFailsTheCoreUntilTheNextStart) {
  RunWithWatchdog("ARuntimeError", 30000, [&] {
    hardware_.FailCall("MFXVideoCORE_SyncOperation", 1, MFX_ERR_DEVICE_FAILED);
    auto core = StartCore();
    SubmitAll(core.get(), 0, 1);
    for (int i = 0; i < 1000 && core->State() == 0; ++i) Sleep(1);
    EXPECT_EQ(2, core->State());
    EXPECT_EQ(1, hardware_.CountCalls("MFXVideoENCODE_Close") - 1) << "the failed encoder is closed";
    EXPECT_EQ(MFX_ERR_ABORTED, pictures_.Submit(core.get(), Picture(1)));
    EXPECT_TRUE(notifier_.Units().empty());
    // A new start clears the failure.
    ASSERT_EQ(MFX_ERR_NONE, core->Start(&encoder_, &vpp_, &notifier_));
    EXPECT_EQ(0, core->State());
    SubmitAll(core.get(), 2, 1);
    ASSERT_TRUE(notifier_.WaitForUnits(1, 5000));
    core->Stop();
  });
}

TEST_F(StreamingTest, TheFailureExitNeverClosesTheEncoderUnderASubmission) {
  RunWithWatchdog("TheFailureExit", 30000, [&] {
    // The first frame stays in execution; the sync thread meets an error
    // while the second submission takes 100 ms inside the runtime.
    MfxDoubleScript script;
    script.completionDelaysMs[0] = -1;
    hardware_.SetScript(script);
    hardware_.FailCall("MFXVideoCORE_SyncOperation", 20, MFX_ERR_DEVICE_FAILED);
    auto core = StartCore();
    SubmitAll(core.get(), 0, 1);
    script.encodeCallMs = 100;
    hardware_.SetScript(script);
    pictures_.Submit(core.get(), Picture(1));
    for (int i = 0; i < 1000 && core->State() == 0; ++i) Sleep(1);
    const std::vector<std::string> calls = hardware_.Calls();
    const auto submitted = std::find(calls.rbegin(), calls.rend(), "MFXVideoENCODE_EncodeFrameAsync");
    const auto closed = std::find(calls.rbegin(), calls.rend(), "MFXVideoENCODE_Close");
    const auto ended = std::find(calls.rbegin(), calls.rend(), "MFXVideoENCODE_EncodeFrameAsync done");
    ASSERT_NE(calls.rend(), closed);
    // Reverse iterators: a smaller distance is a later call.
    EXPECT_LT(std::distance(calls.rbegin(), closed), std::distance(calls.rbegin(), ended))
        << "the encoder was closed while a frame was being submitted";
    EXPECT_LT(std::distance(calls.rbegin(), ended), std::distance(calls.rbegin(), submitted));
    hardware_.CompleteHeld();
    core->Stop();
  });
}

TEST_F(StreamingTest, EveryWaitOnTheRuntimeEndsAfterItsBound) {
  RunWithWatchdog("EveryWaitEnds", 30000, [&] {
    // Outputs never complete: the pool runs out of records, and a picture of
    // the VPP stage finds no free surface; a busy device stays busy.
    ScriptDelays({-1});
    auto core = StartCore();
    core->SetPollLimit(20);
    SubmitAll(core.get(), 0, 15);
    DWORD before = GetTickCount();
    EXPECT_EQ(MFX_ERR_UNDEFINED_BEHAVIOR, pictures_.Submit(core.get(), Picture(15))) << "no bitstream";
    EXPECT_LT(GetTickCount() - before, 2000u);
    hardware_.CompleteHeld();
    core->Stop();

    hardware_.Reset();
    hardware_.FailCall("MFXVideoVPP_RunFrameVPPAsync", 0, MFX_WRN_DEVICE_BUSY);
    core = StartCore(MFX_FOURCC_YV12);
    core->SetPollLimit(20);
    before = GetTickCount();
    EXPECT_EQ(MFX_WRN_DEVICE_BUSY, pictures_.Submit(core.get(), Picture(0))) << "the VPP stage stays busy";
    EXPECT_LT(GetTickCount() - before, 2000u);
    EXPECT_EQ(0, hardware_.CountCalls("MFXVideoENCODE_EncodeFrameAsync"));
    core->Stop();
  });
}

TEST_F(StreamingTest, AStartWaitingForADeliveringThreadEndsOnAStopRequest) {
  RunWithWatchdog("AStartWaiting", 30000, [&] {
    notifier_.BlockCalls(true);
    auto core = StartCore();
    SubmitAll(core.get(), 0, 1);
    ASSERT_TRUE(notifier_.WaitUntilBlocked(5000));
    std::atomic<mfxStatus> status{1};
    std::thread restart([&] { status = core->Start(&encoder_, &vpp_, &notifier_); });
    Sleep(50);
    EXPECT_EQ(1, status.load()) << "the start waits for the delivering thread";
    core->RequestStop();
    restart.join();
    EXPECT_EQ(kMfxEncoderStopping, status.load());
    notifier_.BlockCalls(false);
    core->Stop();
    EXPECT_NE(static_cast<DWORD>(STILL_ACTIVE), core->LastSyncThreadExitCode());
    // The request stands until cleared; then the core starts again.
    EXPECT_EQ(kMfxEncoderStopping, core->RunEncode(nullptr, nullptr));
    core->ClearStopRequest();
    ASSERT_EQ(MFX_ERR_NONE, core->Start(&encoder_, &vpp_, &notifier_));
    EXPECT_EQ(0, core->State());
    core->Stop();
  });
}

TEST_F(StreamingTest, TwoHundredRunsInARow) {
  RunWithWatchdog("TwoHundredRunsInARow", 120000, [&] {
    ScriptDelays({2, 0, 1});
    auto core = MakeCore();
    for (int run = 0; run < 200; ++run) {
      SCOPED_TRACE(run);
      const bool vpp = run % 2 == 1;
      encoder_ = EncoderBlock(176, 144);
      vpp_ = VppBlock(encoder_, vpp ? MFX_FOURCC_YV12 : 0);
      inputInfo_ = vpp_.vpp.In;
      const size_t before = notifier_.Units().size();
      ASSERT_EQ(MFX_ERR_NONE, core->Start(&encoder_, &vpp_, &notifier_));
      SubmitAll(core.get(), 0, 6);
      Drain(core.get());
      const auto units = notifier_.Units();
      ASSERT_EQ(before + 6, units.size());
      EXPECT_EQ(Range(0, 6), Orders(std::vector<DeliveredUnit>(units.begin() + before, units.end())));
      ASSERT_EQ(MFX_ERR_NONE, core->Stop());
    }
  });
}

// The filter's stop asks the core to stop before it stops it, and its next
// run starts it again: the sync thread of every new run must complete the
// outputs, or the drain at the end of the stream waits for ever.
TEST_F(StreamingTest, RunsAfterAStopRequestCompleteTheirOutputs) {
  RunWithWatchdog("RunsAfterAStopRequest", 60000, [&] {
    auto core = StartCore();
    for (int run = 0; run < 200; ++run) {
      SCOPED_TRACE(run);
      const size_t before = notifier_.Units().size();
      SubmitAll(core.get(), 0, 2);
      Drain(core.get());
      ASSERT_EQ(before + 2, notifier_.Units().size());
      core->RequestStop();
      ASSERT_EQ(MFX_ERR_NONE, core->Stop());
      core->ClearStopRequest();
      ASSERT_EQ(MFX_ERR_NONE, core->Start(&encoder_, &vpp_, &notifier_));
    }
    core->Stop();
  });
}

TEST_F(StreamingTest, HeapAndHandlesAreAsBeforeTheCoreWasMade) {
  RunWithWatchdog("HeapAndHandles", 60000, [&] {
    ScriptDelays({3, 0});
    auto session = [&] {
      auto core = MakeCore();
      for (mfxU32 fourcc : {MFX_FOURCC_YV12, 0u}) {
        encoder_ = EncoderBlock(176, 144);
        vpp_ = VppBlock(encoder_, fourcc);
        inputInfo_ = vpp_.vpp.In;
        ASSERT_EQ(MFX_ERR_NONE, core->Start(&encoder_, &vpp_, &notifier_));
        SubmitAll(core.get(), 0, 8);
        Drain(core.get());
        core->Stop();
      }
      core.reset();
      pictures_.Clear();
    };
    // The test's own records (the double's call log, the delivered units)
    // are emptied before each count.
    auto forgetRecords = [&] {
      hardware_.Reset();
      ScriptDelays({3, 0});
      notifier_.Clear();
    };
    session();  // one-time allocations happen here
    forgetRecords();
    const size_t heap = qsvtest::StableHeapBytesInUse();
    const DWORD handles = qsvtest::StableHandleCount();
    session();
    forgetRecords();
    EXPECT_EQ(heap, qsvtest::SettledHeapBytesInUse(heap));
    EXPECT_EQ(handles, qsvtest::SettledHandleCount(handles));
  });
}

}  // namespace
