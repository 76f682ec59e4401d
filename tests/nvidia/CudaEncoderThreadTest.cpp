// The NVCUVENC engine against the library's callback threads: rebuilding the
// encoder while a callback is underway, starts, stops and flushes while
// frames stream, and device changes while streaming. Each runs under a
// watchdog: a deadlock fails the test instead of stalling the run.

#include <vfwmsgs.h>

#include <atomic>
#include <functional>
#include <thread>

#include "CudaEncoderFixture.h"
#include "watchdog.h"

namespace {

using testsupport::RunWithWatchdog;

class CudaEncoderThreadTest : public CudaEncoderTest {
public:
    void DestroyEngine() { engine.reset(); }

protected:
    CudaEncoderThreadTest() { drivers.cuvencSetCallbackThread(1); }

    // Frames on a streaming thread of their own until told to stop.
    void StartFrames() {
        quit = false;
        streaming = std::thread([this] {
            for (int i = 0; !quit; ++i) {
                const HRESULT hr = Send(i);
                if (hr == S_OK) ++accepted;
                if (hr != S_OK) Sleep(0);
            }
        });
    }
    void StopFrames() {
        quit = true;
        if (streaming.joinable()) streaming.join();
    }
    void TearDown() override {
        StopFrames();
        CudaEncoderTest::TearDown();
    }

    std::thread streaming;
    std::atomic<bool> quit{false};
    std::atomic<int> accepted{0};
};

struct Rebuild {
    const char* name;
    std::function<void(CudaEncoderThreadTest*, CCUDAH264Encoder*)> action;
};

// The library's worker has called begin-frame and is about to acquire a
// buffer when the encoder is rebuilt or destroyed: the destroy waits for
// the worker, whose callbacks must not wait for the rebuilding thread.
TEST_F(CudaEncoderThreadTest, RebuildingWhileACallbackIsUnderwayNeverDeadlocks) {
    H264EncoderSettings other = settings;
    other.QualityFactor = 40;
    const Rebuild rebuilds[] = {
        {"stop and start",
         [](CudaEncoderThreadTest*, CCUDAH264Encoder* e) {
             e->StopStreaming();
             EXPECT_EQ(S_OK, e->StartStreaming());
         }},
        {"flush restart", [](CudaEncoderThreadTest*, CCUDAH264Encoder* e) { EXPECT_EQ(S_OK, e->BeginFlush()); }},
        {"settings after the stop",
         [&](CudaEncoderThreadTest*, CCUDAH264Encoder* e) {
             e->StopStreaming();
             EXPECT_EQ(S_OK, e->ApplySettings(&other, kCudaOutputStartCodes, kHeight, nullptr));
             EXPECT_EQ(S_OK, e->StartStreaming());
         }},
        {"destroying the engine", [](CudaEncoderThreadTest* t, CCUDAH264Encoder*) { t->DestroyEngine(); }},
    };
    for (const Rebuild& rebuild : rebuilds) {
        SCOPED_TRACE(rebuild.name);
        RunWithWatchdog(rebuild.name, 30000, [&] {
            ResetCuvenc();
            drivers.cuvencSetCallbackThread(1);
            Start();
            drivers.cuvencPauseAfterBeginFrame(1);
            ASSERT_EQ(S_OK, Send(0));
            ASSERT_EQ(1, drivers.cuvencWaitPaused(10000));
            rebuild.action(this, engine.get());
            drivers.cuvencPauseAfterBeginFrame(0);
            EXPECT_EQ(1, drivers.cuvencDroppedUnits()) << "the unit of the old encoder is dropped";
            EXPECT_EQ(0u, owner.DeliveredCount());
            if (!engine) return;
            EXPECT_EQ(3, engine->State());
            engine->EndFlush();
            ASSERT_EQ(S_OK, Send(1));
            ASSERT_EQ(S_OK, engine->EndOfStream());
            EXPECT_EQ(1u, owner.DeliveredCount()) << "the rebuilt encoder delivers";
            engine->StopStreaming();
        });
        engine.reset();
        owner.delivered.clear();
        EXPECT_EQ("", drivers.CuvencViolations());
    }
}

// The library's worker has acquired the output buffer and not yet written
// the access unit into it when streaming stops: the stop must not release
// the sample under the write (its buffer was freed, and the worker wrote
// into freed memory); it goes once the encoder is destroyed, by the next
// start's rebuild.
TEST_F(CudaEncoderThreadTest, AStopKeepsTheBufferTheLibraryWritesIntoUntilItsEncoderIsDestroyed) {
    RunWithWatchdog("a stop under the library's write", 30000, [&] {
        Start();
        drivers.cuvencPauseAfterAcquire(1);
        ASSERT_EQ(S_OK, Send(0));
        ASSERT_EQ(1, drivers.cuvencWaitPaused(10000));
        ASSERT_EQ(1, owner.liveOutputSamples.load());
        engine->StopStreaming();
        EXPECT_EQ(1, owner.liveOutputSamples.load()) << "the sample under the write was released";
        drivers.cuvencPauseAfterAcquire(0);
        ASSERT_EQ(1, drivers.cuvencWaitIdle(10000));
        EXPECT_EQ(0u, owner.DeliveredCount()) << "nothing arrives after the stop";
        ASSERT_EQ(S_OK, engine->StartStreaming());
        EXPECT_EQ(0, owner.liveOutputSamples.load()) << "the rebuild releases the kept sample";
        ASSERT_EQ(S_OK, Send(1));
        ASSERT_EQ(S_OK, engine->EndOfStream());
        EXPECT_EQ(1u, owner.DeliveredCount());
        EXPECT_EQ(0, owner.liveOutputSamples.load());
        engine->StopStreaming();
    });
    EXPECT_EQ("", drivers.CuvencViolations());
}

TEST_F(CudaEncoderThreadTest, CallbacksDuringStartsAndStopsNeverDeadlockAndNothingArrivesAfterAStop) {
    RunWithWatchdog("starts and stops under callbacks", 60000, [&] {
        Start();
        StartFrames();
        for (int iteration = 0; iteration < 60; ++iteration) {
            Sleep(iteration % 3);
            engine->StopStreaming();
            const size_t stopped = owner.DeliveredCount();
            Sleep(1);
            ASSERT_EQ(stopped, owner.DeliveredCount()) << "a delivery after the stop returned";
            ASSERT_EQ(S_OK, engine->StartStreaming());
        }
        StopFrames();
        ASSERT_EQ(S_OK, Send(0));
        ASSERT_EQ(S_OK, engine->EndOfStream());
        engine->StopStreaming();
    });
    EXPECT_GT(accepted.load(), 60);
    EXPECT_GT(owner.DeliveredCount(), 0u);
}

TEST_F(CudaEncoderThreadTest, FlushesWhileFramesStreamNeverDeadlock) {
    RunWithWatchdog("flushes under callbacks", 60000, [&] {
        Start();
        StartFrames();
        for (int iteration = 0; iteration < 60; ++iteration) {
            Sleep(iteration % 3);
            ASSERT_EQ(S_OK, engine->BeginFlush());
            ASSERT_EQ(S_OK, engine->EndFlush());
        }
        StopFrames();
        // The encoder rebuilt by the last flush encodes on.
        ASSERT_EQ(S_OK, Send(0));
        ASSERT_EQ(S_OK, engine->EndOfStream());
        engine->StopStreaming();
    });
    EXPECT_GT(owner.DeliveredCount(), 0u);
}

TEST_F(CudaEncoderThreadTest, DeviceChangesWhileStreamingWaitForTheNextStart) {
    drivers.AddBoard("GeForce GTX 580", 2, 0, 1401, 15, 1536);
    RunWithWatchdog("device changes while streaming", 60000, [&] {
        Start();
        const int destroys = Calls("NVDestroyEncoder");
        StartFrames();
        // The changes go on until units were delivered between them: on a
        // loaded machine the library's callback thread may not run for a
        // while, and a fixed number of changes would then see none.
        const size_t deliveredBefore = owner.DeliveredCount();
        int iteration = 0;
        for (; iteration < 40 || (owner.DeliveredCount() < deliveredBefore + 2 && iteration < 20000); ++iteration) {
            ASSERT_EQ(S_OK, engine->SetDesiredGPU(iteration % 2));
            int usage = -1;
            ASSERT_EQ(S_OK, engine->GetGPUInfo(iteration % 2, nullptr, nullptr, &usage, nullptr, nullptr, nullptr));
            Sleep(1);
        }
        // The last change, which the next start takes.
        ASSERT_EQ(S_OK, engine->SetDesiredGPU(1));
        const size_t deliveredWhileChanging = owner.DeliveredCount() - deliveredBefore;
        StopFrames();
        EXPECT_EQ(destroys, Calls("NVDestroyEncoder")) << "the running encoder is not rebuilt";
        EXPECT_GE(deliveredWhileChanging, 2u) << "after " << iteration << " changes";
        ASSERT_EQ(S_OK, engine->EndOfStream());
        engine->StopStreaming();
        const size_t first = LogSize();
        ASSERT_EQ(S_OK, engine->StartStreaming());
        int selected = -1;
        EXPECT_EQ(S_OK, engine->GetSelectedGPU(&selected));
        EXPECT_EQ(1, selected);
        EXPECT_EQ((std::vector<int>{1}), LastSent(NVVE_FORCE_GPU_SELECTION, first));
        engine->StopStreaming();
    });
}

}  // namespace
