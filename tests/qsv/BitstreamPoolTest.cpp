// The core's pool of output bitstreams.
#include <gtest/gtest.h>

#include "BitstreamPool.h"

namespace {

// An exhausted pool is not an error: Get succeeds and hands back null, so callers must test the
// record as well as the status.
TEST(BitstreamPool, AtTheLimitNothingIsHandedOutUntilARecordComesBack) {
  BitstreamPool pool;
  pool.SetLimit(3);
  BitstreamRecord* records[3] = {};
  for (auto& record : records) {
    ASSERT_EQ(MFX_ERR_NONE, pool.Get(&record, 1000));
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(1000u, record->bitstream->MaxLength);
    EXPECT_EQ(0u, record->bitstream->DataLength);
  }
  // Starts as a live record, so the null seen below can only have been written by Get.
  BitstreamRecord* none = records[0];
  EXPECT_EQ(MFX_ERR_NONE, pool.Get(&none, 1000));
  EXPECT_EQ(nullptr, none);

  // The fields are dirtied before the release to show that reuse keeps the buffer and its
  // MaxLength but clears offset, length, time stamp and frame type.
  mfxU8* const data = records[1]->bitstream->Data;
  records[1]->bitstream->DataOffset = 7;
  records[1]->bitstream->DataLength = 12;
  records[1]->bitstream->TimeStamp = 99;
  records[1]->bitstream->FrameType = MFX_FRAMETYPE_IDR;
  ASSERT_EQ(MFX_ERR_NONE, pool.Release(records[1]));
  BitstreamRecord* again = nullptr;
  ASSERT_EQ(MFX_ERR_NONE, pool.Get(&again, 1000));
  EXPECT_EQ(records[1], again);
  EXPECT_EQ(data, again->bitstream->Data);
  EXPECT_EQ(1000u, again->bitstream->MaxLength);
  EXPECT_EQ(0u, again->bitstream->DataOffset);
  EXPECT_EQ(0u, again->bitstream->DataLength);
  EXPECT_EQ(0u, again->bitstream->TimeStamp);
  EXPECT_EQ(0, again->bitstream->FrameType);
}

// An idle entry is neither resized nor evicted for another size. With limit 2, the entries of 100
// and 200 bytes fill the pool, so a request for 300 gets null although the 100-byte one is free.
TEST(BitstreamPool, OnlyAnEntryOfTheSameSizeIsReused) {
  BitstreamPool pool;
  pool.SetLimit(2);
  BitstreamRecord* small = nullptr;
  ASSERT_EQ(MFX_ERR_NONE, pool.Get(&small, 100));
  ASSERT_EQ(MFX_ERR_NONE, pool.Release(small));
  BitstreamRecord* large = nullptr;
  ASSERT_EQ(MFX_ERR_NONE, pool.Get(&large, 200));
  ASSERT_NE(nullptr, large);
  EXPECT_NE(small, large);
  EXPECT_EQ(2u, pool.EntryCount());
  // The limit counts entries of every size.
  BitstreamRecord* third = nullptr;
  ASSERT_EQ(MFX_ERR_NONE, pool.Get(&third, 300));
  EXPECT_EQ(nullptr, third);
  ASSERT_EQ(MFX_ERR_NONE, pool.Get(&third, 100));
  EXPECT_EQ(small, third);
}

// Zero is a real limit, not a sign for "unlimited".
TEST(BitstreamPool, LimitZeroNeverHandsOutARecord) {
  BitstreamPool pool;
  pool.SetLimit(0);
  BitstreamRecord* record = nullptr;
  EXPECT_EQ(MFX_ERR_NONE, pool.Get(&record, 100));
  EXPECT_EQ(nullptr, record);
  EXPECT_EQ(0u, pool.EntryCount());
}

// A record the pool never handed out and a null pointer get the same error.
TEST(BitstreamPool, UnknownRecordsAreRefused) {
  BitstreamPool pool;
  BitstreamRecord stranger = {nullptr, nullptr};
  EXPECT_EQ(MFX_ERR_UNDEFINED_BEHAVIOR, pool.Release(&stranger));
  EXPECT_EQ(MFX_ERR_UNDEFINED_BEHAVIOR, pool.Release(nullptr));
}

TEST(BitstreamPool, ADoubleReleaseIsCaught) {
  BitstreamPool pool;
  BitstreamRecord* record = nullptr;
  ASSERT_EQ(MFX_ERR_NONE, pool.Get(&record, 64));
  EXPECT_EQ(MFX_ERR_NONE, pool.Release(record));
  EXPECT_EQ(0u, pool.DoubleReleases());
  // An assertion in debug builds; release builds count it and go on.
  EXPECT_DEBUG_DEATH(pool.Release(record), "released twice");
#ifdef NDEBUG
  // In debug builds the death test runs the second release in a child process, so this process's
  // counter would still be 0; hence the check is for NDEBUG only.
  EXPECT_EQ(1u, pool.DoubleReleases());
#endif
  BitstreamRecord* again = nullptr;
  ASSERT_EQ(MFX_ERR_NONE, pool.Get(&again, 64));
  EXPECT_EQ(record, again);
  // One entry after the reuse shows that the double release did not list the record twice.
  EXPECT_EQ(1u, pool.EntryCount());
}

// One record is idle and one still out when FreeAll runs. Afterwards the pool no longer knows the
// outstanding pointer, so a late Release is refused like that of a stranger, and the holder must
// not use the record any more.
TEST(BitstreamPool, FreeAllEndsRecordsInUseToo) {
  BitstreamPool pool;
  BitstreamRecord* records[2] = {};
  for (auto& record : records) ASSERT_EQ(MFX_ERR_NONE, pool.Get(&record, 10));
  ASSERT_EQ(MFX_ERR_NONE, pool.Release(records[0]));
  EXPECT_EQ(MFX_ERR_NONE, pool.FreeAll());
  EXPECT_EQ(0u, pool.EntryCount());
  EXPECT_EQ(MFX_ERR_UNDEFINED_BEHAVIOR, pool.Release(records[1]));
}

}  // namespace
