#include "TimeStampRing.h"

#include <gtest/gtest.h>

namespace {

TEST(TimeStampRing, PopsInPushOrderAcrossTheWrap) {
    CTimeStampRing ring(3);
    EXPECT_EQ(ring.m_bFresh, 1);
    LONGLONG next = 0, expected = 0;
    // Interleaved pushes and pops walk both indices round the ring many times.
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 1 + round % 3; ++i, ++next) ring.Push({next * 10, next * 10 + 5});
        EXPECT_EQ(ring.m_bFresh, 0);
        while (ring.Count() > 0) {
            const TimeStampEntry e = ring.Pop();
            EXPECT_EQ(e.start, expected * 10);
            EXPECT_EQ(e.stop, expected * 10 + 5);
            ++expected;
        }
    }
    EXPECT_EQ(expected, next);
}

TEST(TimeStampRing, ResetRestartsAtSlotZeroAndKeepsContents) {
    CTimeStampRing ring(4);
    ring.Push({1, 2});
    ring.Push({3, 4});
    ring.Pop();
    ring.Reset();
    EXPECT_EQ(ring.Count(), 0);
    EXPECT_EQ(ring.m_bFresh, 1);
    ring.Push({7, 8});
    const TimeStampEntry e = ring.Pop();
    EXPECT_EQ(e.start, 7);
    EXPECT_EQ(e.stop, 8);
    // Slot 1 still holds what was pushed before Reset.
    const TimeStampEntry old = ring.Pop();
    EXPECT_EQ(old.start, 3);
}

TEST(TimeStampRing, DefaultEntryIsZero) {
    const TimeStampEntry e;
    EXPECT_EQ(e.start, 0);
    EXPECT_EQ(e.stop, 0);
}

TEST(TimeStampRing, FailedAllocationIsHarmless) {
    // 0x10000000 entries of 16 bytes overflow a 32-bit byte size.
    CTimeStampRing ring(0x10000000u);
    EXPECT_FALSE(ring.IsAllocated());
    ring.Push({1, 2});
    const TimeStampEntry e = ring.Pop();
    EXPECT_EQ(e.start, 0);
    EXPECT_EQ(e.stop, 0);
}

}  // namespace
