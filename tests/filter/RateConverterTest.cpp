/*
 * Checks the arithmetic that maps timed samples onto a grid of equal output slots, in units of 100
 * ns. SetRate fixes the slot length; slot n then starts at m_rtOffset + n x that length, with
 * m_nOutputCount as n. GetNextOutput holds the current slot against a sample and answers 1 when
 * the sample takes it, 2 for an extra slot and RATE_SLOT_NONE when the sample has no more to give.
 * It leaves m_nOutputCount alone, so the caller must add one after each slot it uses, and that
 * count carries over to the next sample.
 */
#include "RateConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(RateConverter, SetRateChoosesConversionOrPassThrough) {
    struct Case {
        float rate;
        LONGLONG avgTimePerFrame;
        LONGLONG outputDuration;
        BOOL convert;
        float rateAfter;
    };
    const float nan = std::nanf("");
    // The slot length is 10000000 / rate with the fraction dropped: 23.976 gives 417083.75, stored
    // as 417083. Rates 1 and 2000 still convert, while 0, 2000.5, -1 and NaN pass through with the
    // input duration as slot length and get -10000000 / duration written back, -25 for 400000. An
    // input duration of 0 falls back to 333333.
    const Case cases[] = {
        {30.0f, 400000, 333333, TRUE, 30.0f},
        {29.97f, 400000, 333667, TRUE, 29.97f},
        {25.0f, 333333, 400000, TRUE, 25.0f},
        {23.976f, 333333, 417083, TRUE, 23.976f},
        {2000.0f, 333333, 5000, TRUE, 2000.0f},
        {1.0f, 333333, 10000000, TRUE, 1.0f},
        {-1.0f, 333333, 333333, FALSE, static_cast<float>(-10000000.0 / 333333)},
        {0.0f, 400000, 400000, FALSE, -25.0f},
        {2000.5f, 400000, 400000, FALSE, -25.0f},
        {-1.0f, 0, 333333, FALSE, static_cast<float>(-10000000.0 / 333333)},
        {nan, 400000, 400000, FALSE, -25.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        RateConverter converter;
        float rate = c.rate;
        converter.SetRate(&rate, c.avgTimePerFrame);
        EXPECT_EQ(converter.m_rtOutputFrameDuration, c.outputDuration);
        EXPECT_EQ(converter.m_bConvert, c.convert);
        EXPECT_EQ(rate, c.rateAfter);
        EXPECT_EQ(converter.m_rtInputFrameDuration, c.avgTimePerFrame > 0 ? c.avgTimePerFrame : 333333);
    }
    // The written-back rate keeps conversion off when passed in again.
    RateConverter converter;
    float rate = -1.0f;
    converter.SetRate(&rate, 333333);
    EXPECT_NEAR(rate, -30.00003f, 1e-5f);
    converter.SetRate(&rate, 333333);
    EXPECT_FALSE(converter.m_bConvert);
}

// One sample and the answers expected for it. firstSlotStart belongs to the first slot asked
// about, whose times are reported even if the answer is RATE_SLOT_NONE.
struct Step {
    LONGLONG start, stop;  // the sample
    std::vector<LONG> results;  // per slot until RATE_SLOT_NONE (not listed)
    LONGLONG firstSlotStart;
};

// Feeds the samples as a frame-producing caller does: every non-NONE slot is
// consumed and the next one asked for.
void Walk(RateConverter& converter, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        SCOPED_TRACE(step.start);
        std::vector<LONG> results;
        LONGLONG slotStart = 0, slotStop = 0, firstStart = -1;
        for (;;) {
            const LONG r = converter.GetNextOutput(&step.start, &step.stop, &slotStart, &slotStop);
            EXPECT_EQ(slotStop - slotStart, converter.m_rtOutputFrameDuration);
            // A grid with a negative offset has a negative first start, so the check for empty
            // results, not the sign, stops later slots from overwriting it.
            if (firstStart < 0 && !results.size()) firstStart = slotStart;
            if (r == RATE_SLOT_NONE) break;
            results.push_back(r);
            ++converter.m_nOutputCount;
            ASSERT_LT(results.size(), 100u);
        }
        EXPECT_EQ(results, step.results);
        EXPECT_EQ(firstStart, step.firstSlotStart);
    }
}

TEST(RateConverter, ThirtyOnTwentyFiveGivesSixSlotsForFiveSamples) {
    RateConverter converter;
    float rate = 30.0f;
    converter.SetRate(&rate, 400000);
    // The sample at 400000 covers only 133334 of slot 2 (666666 to 999999), so that slot is left
    // for the sample at 800000, which covers 199999 of it and 200001 of slot 3 and takes both.
    Walk(converter, {{0, 400000, {1}, 0},
                     {400000, 800000, {1}, 333333},
                     {800000, 1200000, {1, 1}, 666666},
                     {1200000, 1600000, {1}, 1333332},
                     {1600000, 2000000, {1}, 1666665}});
    EXPECT_EQ(converter.m_nOutputCount, 6);
}

TEST(RateConverter, TwentyFiveOnThirtyDropsSamplesThatCoverLessThanHalfASlot) {
    RateConverter converter;
    float rate = 25.0f;
    converter.SetRate(&rate, 333333);
    // Slot 2 runs from 800000 to 1200000 and stays current after the third sample gives nothing;
    // the fourth covers 200001 of it, just over half, and takes it.
    Walk(converter, {{0, 333333, {1}, 0},  // wholly inside slot 0
                     {333333, 666666, {1}, 400000},
                     {666666, 999999, {}, 800000},  // 199999 of slot 2: less than half
                     {999999, 1333332, {1}, 800000},
                     {1333332, 1666665, {1}, 1200000}});
}

TEST(RateConverter, EqualRatesGiveOneSlotPerSample) {
    RateConverter converter;
    float rate = 30.0f;
    converter.SetRate(&rate, 333333);
    for (LONGLONG i = 0; i < 50; ++i)
        Walk(converter, {{i * 333333, (i + 1) * 333333, {1}, i * 333333}});
}

TEST(RateConverter, DoubledRateRepeatsEachSampleOnce) {
    RateConverter converter;
    float rate = 60.0f;
    converter.SetRate(&rate, 333333);  // output slots of 166666
    Walk(converter, {{0, 333333, {1, 1}, 0}, {333333, 666666, {1, 1}, 333332}});
    // The software path marks a sample taken after its first slot: the
    // repeats become extra slots.
    converter.m_bSampleTaken = TRUE;
    // The flag is set before the first slot here, so both slots come back as 2.
    Walk(converter, {{666666, 999999, {2, 2}, 666664}});
}

TEST(RateConverter, HalvedRateTakesEverySecondSample) {
    RateConverter converter;
    float rate = 15.0f;
    converter.SetRate(&rate, 333333);  // output slots of 666666
    // Each sample that is taken covers 333333 of a 666666 slot, exactly half. That slot is then
    // counted, so the next sample is held against a slot starting at its own stop and gives
    // nothing.
    Walk(converter, {{0, 333333, {1}, 0},
                     {333333, 666666, {}, 666666},
                     {666666, 999999, {1}, 666666},
                     {999999, 1333332, {}, 1333332},
                     {1333332, 1666665, {1}, 1333332}});
}

TEST(RateConverter, NonIntegerRatioKeepsTheGridUnbroken) {
    RateConverter converter;
    float rate = 29.97f;
    converter.SetRate(&rate, 333333);
    LONGLONG expectedSlotStart = 0;
    // A sample is 334 units shorter than a slot, so the two drift apart until, about once in 999
    // samples, one gives no slot; over 3000 samples that makes about three.
    for (LONGLONG i = 0; i < 3000; ++i) {
        const LONGLONG start = i * 333333, stop = start + 333333;
        LONGLONG slotStart = 0, slotStop = 0;
        while (converter.GetNextOutput(&start, &stop, &slotStart, &slotStop) != RATE_SLOT_NONE) {
            ASSERT_EQ(slotStart, expectedSlotStart) << "no slot skipped or repeated";
            expectedSlotStart = slotStop;
            ++converter.m_nOutputCount;
        }
    }
    // 3000 samples of 333333 cover 2997 slots of 333667 (and a bit).
    EXPECT_GE(converter.m_nOutputCount, 2997);
    EXPECT_LE(converter.m_nOutputCount, 2998);
}

TEST(RateConverter, SampleAfterGapTakesTheSlotAtItsOwnTime) {
    RateConverter converter;
    float rate = 30.0f;
    converter.SetRate(&rate, 333333);
    Walk(converter, {{0, 333333, {1}, 0}});
    // Slots 1 and 2 lie wholly before the sample: extra slots; the slot that
    // takes the sample is the one that covers its start.
    const LONGLONG start = 1000000, stop = 1333333;
    std::vector<LONG> results;
    LONGLONG inSampleStart = -1, slotStart = 0, slotStop = 0;
    // Written out because the start of the slot of kind 1 is needed, and Walk keeps only the first
    // slot's start.
    for (LONG r; (r = converter.GetNextOutput(&start, &stop, &slotStart, &slotStop)) != RATE_SLOT_NONE;
         ++converter.m_nOutputCount) {
        results.push_back(r);
        if (r == RATE_SLOT_IN_SAMPLE) inSampleStart = slotStart;
    }
    EXPECT_EQ(results, (std::vector<LONG>{2, 2, 1}));
    EXPECT_EQ(inSampleStart, 999999);
    EXPECT_LE(inSampleStart, start);
    EXPECT_GT(inSampleStart + 333333, start);
}

TEST(RateConverter, NegativeStartsFollowTheOffset) {
    RateConverter converter;
    float rate = 30.0f;
    converter.SetRate(&rate, 333333);
    // -666666 is two slots before zero, so slot 0 starts with the first sample and slot 2 starts
    // at 0.
    converter.m_rtOffset = -666666;  // the first sample's start
    Walk(converter, {{-666666, -333333, {1}, -666666}, {-333333, 0, {1}, -333333}, {0, 333333, {1}, 0}});
}

TEST(RateConverter, InstantAndReversedSamples) {
    RateConverter converter;
    float rate = 30.0f;
    converter.SetRate(&rate, 333333);
    // A sample whose start equals its stop is taken by the slot holding it.
    Walk(converter, {{500000, 500000, {2, 1}, 0}, {666666, 666666, {1}, 666666}});
    // A reversed sample yields nothing.
    Walk(converter, {{1200000, 1100000, {}, 999999}});
    // Slot 0 ends before 500000 and is extra, slot 1 holds it, and slot 2 starts exactly at
    // 666666; the reversed sample leaves the count alone.
    EXPECT_EQ(converter.m_nOutputCount, 3);
}

TEST(RateConverter, DiscontinuityMovesTheGridForwardOnly) {
    RateConverter converter;
    float rate = 30.0f;
    converter.SetRate(&rate, 333333);
    converter.m_nOutputCount = 10;
    converter.m_rtOffset = 123;
    // 1666665 falls in slot 5, behind the current slot 10, so neither count nor offset may change;
    // going back would hand out slot times already used.
    converter.SetDiscontinuity(333333 * 5);
    EXPECT_EQ(converter.m_nOutputCount, 10);
    EXPECT_EQ(converter.m_rtOffset, 123);
    // The time divided by 333333, with the remainder of 1000 dropped, gives slot 20.
    converter.SetDiscontinuity(333333 * 20 + 1000);
    EXPECT_EQ(converter.m_nOutputCount, 20);
    EXPECT_EQ(converter.m_rtOffset, 0);
    // Without a rate there is no grid: nothing changes.
    RateConverter unset;
    unset.SetDiscontinuity(1000000);
    EXPECT_EQ(unset.m_nOutputCount, 0);
}

TEST(RateConverter, ResetAndResetOutputCount) {
    RateConverter converter;
    EXPECT_EQ(converter.m_rtInputFrameDuration, 333333);
    EXPECT_EQ(converter.m_rtOutputFrameDuration, 0);
    float rate = 25.0f;
    converter.SetRate(&rate, 400000);
    converter.m_nOutputCount = 7;
    converter.m_rtOffset = 99;
    // Clears only the position on the grid; slot length and mode survive, so the same rate can
    // start over from zero. Reset drops those as well.
    converter.ResetOutputCount();
    EXPECT_EQ(converter.m_nOutputCount, 0);
    EXPECT_EQ(converter.m_rtOffset, 0);
    EXPECT_EQ(converter.m_rtOutputFrameDuration, 400000);
    EXPECT_TRUE(converter.m_bConvert);
    converter.Reset();
    EXPECT_FALSE(converter.m_bConvert);
    EXPECT_EQ(converter.m_rtOutputFrameDuration, 0);
}

}  // namespace
