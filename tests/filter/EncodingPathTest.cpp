/*
 * Runs small pictures through the whole encoding path and checks which access units come out, with
 * what times, and what happens on errors and flushes. The fixture builds a front end, negotiates
 * its types and starts the encoder; samples enter on the test thread and are coded and delivered
 * on a worker. Because of that, tests call WaitAll or EndOfStream before they look at the
 * delivered units. Tests that could hang if the two threads waited for each other run under a
 * watchdog.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "EncoderFrontEnd.h"
#include "base/SweMemory.h"
#include "watchdog.h"

using namespace frontend;

namespace {

const LONGLONG kFrame = 333333;
// The lowest 64-bit value serves the case table as a marker. Samples that have it are sent without
// kFrameTimesValid.
const LONGLONG kUntimed = static_cast<LONGLONG>(0x8000000000000000ULL);

// A started front end over the real software encoder: tiny I420 pictures,
// I pictures only, Annex B output.
class EncodingPath : public ::testing::Test {
protected:
    // The order matters: settings come first, as the output types offered depend on them, then
    // input, output and start. A failed ASSERT leaves only this helper, not the test that called
    // it.
    void Start(LONG width = 32, LONG height = 32, REFERENCE_TIME avgTimePerFrame = kFrame, float frameRate = -1.0f,
               LONG format = INPUT_I420) {
        fe_ = std::make_unique<FrontEnd>(root_.Key());
        fe_->UseIntraSettings(H264FORMAT_STANDARD_H264);
        fe_->m_settings.FrameRate = frameRate;
        ASSERT_EQ(fe_->SetInput(format, width, height, avgTimePerFrame), S_OK);
        ASSERT_EQ(fe_->ConnectOutput(0), S_OK);  // "h264"
        ASSERT_EQ(fe_->StartEncoder(State_Stopped), S_OK);
        picture_.assign(static_cast<size_t>(InputFrameBytes(format, width, height)), 0x80);
    }
    void TearDown() override {
        // Stops the worker before the fixture's members go; fe_ is null when a test never created
        // a front end.
        if (fe_) fe_->StopEncoder(State_Stopped);
    }
    HRESULT Sample(LONGLONG start, LONGLONG stop, DWORD flags = kFrameSyncPoint | kFrameTimesValid) {
        // Each picture a little different.
        for (size_t i = 0; i < picture_.size(); i += 7) picture_[i] = BYTE(picture_[i] + 13);
        return fe_->EncodeSample(picture_.data(), static_cast<LONG>(picture_.size()), start, stop, flags);
    }
    // The times of the units delivered so far.
    std::vector<std::pair<LONGLONG, LONGLONG>> DeliveredTimes() {
        std::vector<std::pair<LONGLONG, LONGLONG>> times;
        for (const EncodedUnit& u : fe_->Units()) times.emplace_back(u.times.start, u.times.stop);
        return times;
    }

    // Declared before fe_ so that the settings key outlives the front end using it.
    ScratchSettingsRoot root_;
    std::unique_ptr<FrontEnd> fe_;
    Bytes picture_;
};

using Times = std::vector<std::pair<LONGLONG, LONGLONG>>;

TEST_F(EncodingPath, OneFrameWaitsForItsSuccessorUntilTheEnd) {
    Start();
    for (int n = 0; n < 3; ++n) ASSERT_EQ(Sample(n * kFrame, (n + 1) * kFrame), S_OK);
    // Waits for the queued work only. The third sample has no successor yet, so it is not queued
    // and just two units are out.
    fe_->WaitAll();
    EXPECT_EQ(DeliveredTimes(), (Times{{0, kFrame}, {kFrame, 2 * kFrame}}));
    ASSERT_EQ(fe_->EndOfStream(), S_OK);
    EXPECT_EQ(DeliveredTimes(), (Times{{0, kFrame}, {kFrame, 2 * kFrame}, {2 * kFrame, 3 * kFrame}}));
    EXPECT_EQ(fe_->m_encoderState, ENCODER_STOPPED);
    for (const EncodedUnit& u : fe_->Units()) {
        EXPECT_EQ(u.frameType, 2);
        EXPECT_FALSE(u.data.empty());
    }
}

TEST_F(EncodingPath, PicturesTooSmallAreIgnored) {
    // Each size has at least one dimension that is too small: 2x2 in both, 3x480 only in width.
    // Samples are accepted with S_OK, but nothing is stored in the ring or delivered.
    for (auto size : {std::make_pair(2L, 2L), std::make_pair(3L, 480L)}) {
        fe_ = std::make_unique<FrontEnd>(root_.Key());
        fe_->UseIntraSettings(H264FORMAT_STANDARD_H264);
        ASSERT_EQ(fe_->SetInput(INPUT_RGB24, size.first, size.second), S_OK);
        ASSERT_EQ(fe_->ConnectOutput(0), S_OK);
        fe_->StartEncoder(State_Stopped);
        Bytes data(static_cast<size_t>(InputFrameBytes(INPUT_RGB24, size.first, size.second)) + 16);
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(fe_->EncodeSample(data.data(), LONG(data.size()), n * kFrame, (n + 1) * kFrame, 3), S_OK);
        fe_->EndOfStream();
        EXPECT_EQ(fe_->UnitCount(), 0u);
        EXPECT_EQ(fe_->m_frameRing.Count(), 0);
        fe_->StopEncoder(State_Stopped);
    }
}

// The table pins down how times are repaired. A stop at or below its start becomes start + 1, so
// {200, 100} gives {200, 201}. Untimed samples are laid end to end at the input's frame duration.
// A negative start is raised to 0 with the stop kept, and a frame that ends before 0 is not
// delivered at all.
TEST_F(EncodingPath, SampleTimesAsTheTasksGetThem) {
    struct Case {
        const char* what;
        REFERENCE_TIME avgTimePerFrame;
        std::vector<std::pair<LONGLONG, LONGLONG>> samples;  // start kUntimed marks an untimed sample
        Times delivered;                                     // after the end of the stream
    } const cases[] = {
        {"a stop below its start", kFrame, {{200, 100}, {kFrame, 2 * kFrame}, {kFrame, 50}}, {{200, 201}, {kFrame, 2 * kFrame}, {kFrame, kFrame + 1}}},
        {"untimed samples", 400000, {{kUntimed, 0}, {kUntimed, 0}, {kUntimed, 0}}, {{0, 400000}, {400000, 800000}, {800000, 1200000}}},
        {"a start just below zero", kFrame, {{-1, kFrame - 1}, {kFrame - 1, 2 * kFrame}}, {{0, kFrame - 1}, {kFrame - 1, 2 * kFrame}}},
        {"the last frames keep their times", kFrame, {{0, kFrame}, {5 * kFrame, 6 * kFrame}, {9 * kFrame, 10 * kFrame}},
         {{0, kFrame}, {5 * kFrame, 6 * kFrame}, {9 * kFrame, 10 * kFrame}}},
        {"a whole frame before zero", kFrame, {{-400000, -66667}, {-66667, 266666}}, {{0, 266666}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(32, 32, c.avgTimePerFrame);
        for (const auto& t : c.samples) {
            // Without the valid flag the encoder has to make up the times itself, whatever values
            // are passed.
            const bool timed = t.first != kUntimed;
            ASSERT_EQ(Sample(t.first, t.second, kFrameSyncPoint | (timed ? kFrameTimesValid : 0)), S_OK);
        }
        ASSERT_EQ(fe_->EndOfStream(), S_OK);
        EXPECT_EQ(DeliveredTimes(), c.delivered);
        fe_->StopEncoder(State_Stopped);
    }
}

TEST_F(EncodingPath, AnInputWithoutFrameDurationLearnsItFromTheSamples) {
    Start(32, 32, 0);
    ASSERT_EQ(Sample(0, 400000), S_OK);
    // A sample lasting 400000 units (40 ms) supplies the missing frame duration.
    EXPECT_EQ(fe_->m_rtInputAvgTimePerFrame, 400000);
    fe_->StopEncoder(State_Stopped);
    Start(32, 32, 0);
    ASSERT_EQ(Sample(0, 100000), S_OK);
    ASSERT_EQ(Sample(100000, 200000), S_OK);
    // Samples of 100000 units (10 ms) are not taken as a frame duration, even when two of them
    // follow each other, so it stays 0.
    EXPECT_EQ(fe_->m_rtInputAvgTimePerFrame, 0);
}

// At 60 frames per second each 30 fps input spans two output slots, but it is coded only in the
// first. Input 2 therefore starts at 4 * 166666 = 666664 and stops one slot later, at 833330.
TEST_F(EncodingPath, SixtyOnThirtyCodesEachInputFrameOnceOnTheFinerGrid) {
    Start(32, 32, kFrame, 60.0f);
    const LONGLONG slot = 166666;  // 10000000 / 60, truncated
    for (int n = 0; n < 6; ++n) ASSERT_EQ(Sample(n * kFrame, (n + 1) * kFrame), S_OK);
    ASSERT_EQ(fe_->EndOfStream(), S_OK);
    const Times times = DeliveredTimes();
    ASSERT_EQ(times.size(), 6u);
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(times[n].first, 2 * n * slot) << n;
        EXPECT_EQ(times[n].second, (2 * n + 1) * slot) << n;
    }
    // The converter counts slots, not coded pictures: 6 inputs cover 12 slots, though only 6 units
    // are delivered.
    EXPECT_EQ(fe_->m_rateConverter.m_nOutputCount, 12);
}

TEST_F(EncodingPath, AShortSampleIsRefusedAndNotRead) {
    Start(32, 32);
    EXPECT_EQ(fe_->EncodeSample(picture_.data(), LONG(picture_.size()) - 1, 0, kFrame, 3), E_INVALIDARG);
    EXPECT_EQ(fe_->EncodeSample(nullptr, LONG(picture_.size()), 0, kFrame, 3), E_POINTER);
    // Both refusals happen before anything is taken in, so the ring and the input counter are
    // untouched.
    EXPECT_EQ(fe_->m_frameRing.Count(), 0);
    EXPECT_EQ(fe_->m_nInputFrames, 0);
    // A sample retyped to a larger picture than negotiated cannot be taken.
    Bytes larger(static_cast<size_t>(InputFrameBytes(INPUT_I420, 64, 64)));
    ASSERT_EQ(fe_->SetInput(INPUT_I420, 64, 64), S_OK);
    EXPECT_EQ(fe_->EncodeSample(larger.data(), LONG(picture_.size()) - 2, 0, kFrame, 3), E_INVALIDARG);
}

TEST_F(EncodingPath, ADeliveryFailureStopsTheWorkerAndReachesTheProducer) {
    testsupport::RunWithWatchdog("delivery failure", 30000, [this] {
        Start();
        // Delivery 0 succeeds and delivery 1 returns E_ABORT.
        fe_->FailDeliveriesFrom(1, E_ABORT);
        HRESULT hr = S_OK;
        int n = 0;
        // The failure happens on the worker, so the producer learns of it only from a later
        // sample. WaitAll lets each delivery finish first, and the limit of 20 ends the loop if
        // the error never arrives.
        for (; n < 20 && SUCCEEDED(hr); ++n) {
            hr = Sample(n * kFrame, (n + 1) * kFrame);
            fe_->WaitAll();
        }
        EXPECT_EQ(hr, E_ABORT);
        // One good unit plus the failed one, which the front end records before it returns the
        // error; no third delivery follows.
        EXPECT_EQ(fe_->UnitCount(), 2u);
        fe_->StopEncoder(State_Stopped);
    });
}

TEST_F(EncodingPath, TheEndOfStreamReportsAFailedDelivery) {
    Start();
    for (int n = 0; n < 3; ++n) ASSERT_EQ(Sample(n * kFrame, (n + 1) * kFrame), S_OK);
    fe_->WaitAll();
    // Two units are out by now, so index 2 is the held-back last frame, which is delivered only
    // inside EndOfStream. The error must come back from that call.
    fe_->FailDeliveriesFrom(2, VFW_E_NOT_CONNECTED);
    EXPECT_EQ(fe_->EndOfStream(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(fe_->m_frameRing.Count(), 0);
}

TEST_F(EncodingPath, ADownstreamSFalseDoesNotStopTheWorker) {
    Start();
    // S_FALSE is a success code, so a worker that compared with S_OK instead of using FAILED would
    // stop after the first unit.
    fe_->FailDeliveriesFrom(0, S_FALSE);
    for (int n = 0; n < 5; ++n) ASSERT_EQ(Sample(n * kFrame, (n + 1) * kFrame), S_OK);
    ASSERT_EQ(fe_->EndOfStream(), S_OK);
    EXPECT_EQ(fe_->UnitCount(), 5u);
}

// The encoder's frame store grows to what the producer keeps loaded at once
// (the ring and the queued tasks, a few frames) and then stays: a store that
// keeps dropped frames taken grows by a frame's blocks (4) with every one of
// the hundreds of frames dropped.
const long kFewFramesOfBlocks = 64;
TEST_F(EncodingPath, DroppedAndFlushedFramesGoBackToTheEncoder) {
    testsupport::RunWithWatchdog("negative starts and flushes", 60000, [this] {
        // 500 frames a whole frame before zero (never coded), with a flush
        // every 20 frames.
        auto negativeStarts = [this](int first) {
            for (int n = first; n < first + 500; ++n) {
                // The starts run from -100 to -81 frames and the latest stop is at -80 frames, so
                // each of these pictures ends before zero.
                const LONGLONG start = -100 * kFrame + n % 20 * kFrame;
                ASSERT_EQ(Sample(start, start + kFrame), S_OK) << n;
                if (n % 20 == 19) fe_->Flush();
            }
        };
        Start();
        for (int n = 0; n < 4; ++n) ASSERT_EQ(Sample(n * kFrame, (n + 1) * kFrame), S_OK);
        fe_->Flush();
        const size_t delivered = fe_->UnitCount();
        negativeStarts(0);
        // The first 500 frames let the store grow to its working size; only growth during the
        // second 500 counts. The limit of 64 blocks equals 16 frames, far below what 500 lost
        // frames would take.
        const long settled = SWE::Allocations().live;
        negativeStarts(500);
        EXPECT_LE(SWE::Allocations().live, settled + kFewFramesOfBlocks);
        // None of the 1000 negative frames may have been delivered.
        EXPECT_EQ(fe_->UnitCount(), delivered);

        // The same with conversion on, with frames the grid drops.
        fe_->StopEncoder(State_Stopped);
        // Input comes at 30 frames per second, so a 10 fps grid has room for about one picture in
        // three and the rest are dropped. The new rate is set while the encoder is stopped and
        // used by the next start.
        fe_->m_settings.FrameRate = 10.0f;
        ASSERT_EQ(fe_->StartEncoder(State_Stopped), S_OK);
        auto dropping = [this](int first) {
            for (int n = first; n < first + 200; ++n) {
                ASSERT_EQ(Sample(n * kFrame, (n + 1) * kFrame), S_OK) << n;
                if (n % 20 == 19) fe_->Flush();
            }
        };
        dropping(0);
        const long settledConverting = SWE::Allocations().live;
        dropping(200);
        EXPECT_LE(SWE::Allocations().live, settledConverting + kFewFramesOfBlocks);
    });
}

TEST_F(EncodingPath, AFlushDropsTheQueuedTasksWithoutDeliveringThem) {
    testsupport::RunWithWatchdog("flush with a held delivery", 30000, [this] {
        Start();
        const long settled = SWE::Allocations().live;
        fe_->HoldDeliveries();
        // Five samples make four tasks, because the fifth still waits for a successor: one is held
        // in delivery and three are queued.
        for (int n = 0; n < 5; ++n) ASSERT_EQ(Sample(n * kFrame, (n + 1) * kFrame), S_OK);
        // The worker waits in the first delivery with three tasks behind it;
        // the host's flush lets it go (as flushing downstream would).
        ASSERT_TRUE(fe_->WaitForDeliveriesBegun(1));
        // The release has to come from another thread, since Flush waits for the delivery in
        // progress and the test thread is inside Flush. The delay gives Flush time to begin while
        // the delivery is still held.
        std::thread downstream([this] {
            Sleep(100);
            fe_->ReleaseDeliveries();
        });
        fe_->Flush();
        downstream.join();
        fe_->WaitAll();
        // Only the delivery that had already begun is completed; the three queued tasks and the
        // waiting fifth frame are gone.
        EXPECT_EQ(fe_->UnitCount(), 1u);
        EXPECT_EQ(fe_->m_frameRing.Count(), 0);
        // Streaming goes on after the flush.
        for (int n = 10; n < 13; ++n) ASSERT_EQ(Sample(n * kFrame, (n + 1) * kFrame), S_OK);
        ASSERT_EQ(fe_->EndOfStream(), S_OK);
        const Times times = DeliveredTimes();
        // One unit from before the flush and three from after it. The second unit must carry the
        // time of frame 10, which shows that no times of dropped frames were left in the queue.
        ASSERT_EQ(times.size(), 4u);
        EXPECT_EQ(times[1].first, 10 * kFrame);
        EXPECT_GE(SWE::Allocations().live, settled);
    });
}

}  // namespace
