/*
 * Feeds samples to the driver and checks the frames it hands to its callback. ProcessSample calls
 * the function given to Init for each frame and passes the context pointer back; here that pointer
 * is a Recorder on the test's stack, which gathers frame times in call order. The rate is set
 * directly on the driver's m_rateConverter, because it decides between one frame per sample and a
 * fixed grid of slots.
 */
#include "RateConverterDriver.h"

#include <gtest/gtest.h>

#include <vector>

#include "FakeMediaSample.h"

namespace {

struct Recorder {
    std::vector<TimeStampEntry> frames;
    int failAt = -1;  // the call that fails, or -1
};

HRESULT __stdcall RecordFrame(IMediaSample*, LONG slotKind, TimeStampEntry* times, void* context) {
    Recorder* recorder = static_cast<Recorder*>(context);
    // Gap-filling repeats must arrive as kind 1 as well, although GetNextOutput itself reports 2
    // for slots that lie before a sample.
    EXPECT_EQ(slotKind, 1);
    // Only successful calls grow frames, so failAt 1 lets one frame through and refuses the next,
    // while -1 matches no size.
    if (static_cast<int>(recorder->frames.size()) == recorder->failAt) return E_UNEXPECTED;
    recorder->frames.push_back(*times);
    return S_OK;
}

std::vector<LONGLONG> Starts(const Recorder& recorder) {
    std::vector<LONGLONG> starts;
    for (const TimeStampEntry& e : recorder.frames) starts.push_back(e.start);
    return starts;
}

TEST(RateConverterDriver, PassThroughGivesEachSampleItsOwnTimes) {
    RateConverterDriver driver;
    Recorder recorder;
    driver.Init(RecordFrame, &recorder);
    float rate = -1.0f;
    driver.m_rateConverter.SetRate(&rate, 333333);
    // The third start lies before the second: pass-through must neither reorder nor drop it.
    for (LONGLONG start : {1000LL, 400000LL, 350000LL}) {
        FakeMediaSample sample(start, start + 12345);
        EXPECT_EQ(driver.ProcessSample(&sample), S_OK);
    }
    ASSERT_EQ(recorder.frames.size(), 3u);
    EXPECT_EQ(Starts(recorder), (std::vector<LONGLONG>{1000, 400000, 350000}));
    EXPECT_EQ(recorder.frames[2].stop, 350000 + 12345);
    EXPECT_EQ(driver.m_timeStamps.Count(), 3);
    EXPECT_EQ(driver.m_rateConverter.m_nOutputCount, 3);
}

TEST(RateConverterDriver, UntimedSamplesAreNumberedByTheInputDuration) {
    RateConverterDriver driver;
    Recorder recorder;
    driver.Init(RecordFrame, &recorder);
    float rate = -1.0f;
    driver.m_rateConverter.SetRate(&rate, 400000);
    for (int i = 0; i < 4; ++i) {
        FakeMediaSample sample;  // no times
        EXPECT_EQ(driver.ProcessSample(&sample), S_OK);
    }
    ASSERT_EQ(recorder.frames.size(), 4u);
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(recorder.frames[n].start, n * 400000LL);
        EXPECT_EQ(recorder.frames[n].stop, (n + 1) * 400000LL);
    }
    LONGLONG start = 0, stop = 0;
    // The result is the four frames counted so far times the duration passed in, 4 x 100 to 5 x
    // 100, and not the last frame's stop of 1600000.
    driver.NextStopTime(100, &start, &stop);
    EXPECT_EQ(start, 400);
    EXPECT_EQ(stop, 500);
}

TEST(RateConverterDriver, FirstSampleStartsTheGridAndGapsAreFilledWithRepeats) {
    RateConverterDriver driver;
    Recorder recorder;
    driver.Init(RecordFrame, &recorder);
    float rate = 30.0f;
    driver.m_rateConverter.SetRate(&rate, 333333);
    FakeMediaSample first(5000000, 5333333);
    EXPECT_EQ(driver.ProcessSample(&first), S_OK);
    EXPECT_EQ(Starts(recorder), (std::vector<LONGLONG>{5000000}));
    // One sample after a gap of two slots: the slots before it repeat it.
    FakeMediaSample late(6000000, 6333333);
    EXPECT_EQ(driver.ProcessSample(&late), S_OK);
    // The first sample's start is the grid's origin: 5000000 + 3 x 333333 = 5999999 is the slot
    // holding 6000000, and slots 1 and 2 go out before it.
    EXPECT_EQ(Starts(recorder), (std::vector<LONGLONG>{5000000, 5333333, 5666666, 5999999}));
    EXPECT_EQ(driver.m_timeStamps.Count(), 4);
}

TEST(RateConverterDriver, DiscontinuityRestartsTheGridFromZero) {
    RateConverterDriver driver;
    Recorder recorder;
    driver.Init(RecordFrame, &recorder);
    float rate = 30.0f;
    driver.m_rateConverter.SetRate(&rate, 333333);
    FakeMediaSample first(100, 333433);
    driver.ProcessSample(&first);
    FakeMediaSample jump(10000000, 10333333);
    jump.discontinuity = true;
    driver.ProcessSample(&jump);
    EXPECT_EQ(driver.m_rateConverter.m_rtOffset, 0);
    // Slot 30 of the restarted grid begins at 9999990, just before the sample.
    EXPECT_EQ(recorder.frames.back().start, 9999990);
}

TEST(RateConverterDriver, FailuresAreReturned) {
    RateConverterDriver driver;
    float rate = 60.0f;
    driver.m_rateConverter.SetRate(&rate, 333333);
    FakeMediaSample sample(0, 333333);
    // No callback: E_POINTER, and the sample counts all the same.
    EXPECT_EQ(driver.ProcessSample(&sample), E_POINTER);
    EXPECT_EQ(driver.m_nSampleCount, 1);

    Recorder recorder;
    // At 60 frames per second the sample spans two slots of 166666, so refusing the second call
    // fails in the middle of a sample.
    recorder.failAt = 1;
    driver.Init(RecordFrame, &recorder);
    EXPECT_EQ(driver.ProcessSample(&sample), E_UNEXPECTED);
    // Both frames were pushed; the one that failed is not counted.
    EXPECT_EQ(driver.m_timeStamps.Count(), 2);
    EXPECT_EQ(driver.m_rateConverter.m_nOutputCount, 1);
    EXPECT_EQ(driver.ProcessSample(nullptr), E_POINTER);
}

}  // namespace
