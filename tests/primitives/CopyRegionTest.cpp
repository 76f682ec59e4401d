/*
 * Checks CopyRegion against a byte-by-byte reference over many sizes, start offsets and steps of
 * either sign, inside ForEachSlot so that the dispatch variants face the same cases. Plane
 * supplies a buffer with padding round the region, and ExpectRegionCopied compares the whole
 * destination buffer, so a stray write into a row gap or the padding fails just as a wrong byte
 * does. The last two tests call the function directly, on one shared storage block and with bad
 * arguments.
 */
#include "PrimitiveTestHarness.h"

#include "block/copy_region/CopyRegion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using primtest::ForEachSlot;

constexpr uint8_t kUntouched = 0xa5;

// A plane with room around the region; rows may run upward (negative step).
struct Plane {
    std::vector<uint8_t> bytes;
    uint8_t* origin;  // first byte of row 0
    // The 256 spare bytes cover the lead of 64, up to 63 bytes of alignment and an offset of up to
    // 15, 142 in all, which leaves room after the last row too. The lowest row is placed relative
    // to a 64-byte boundary, so offset % 16 alone fixes its alignment.
    Plane(int32_t width, int32_t height, int32_t step, size_t offset, uint8_t fill) {
        const size_t span = static_cast<size_t>(std::abs(step)) * (height + 1) + width + 256;
        bytes.assign(span, fill);
        uint8_t* base = bytes.data() + 64;
        base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64 + offset % 16;
        // With a negative step row 0 is the highest in memory: for step -40 and height 5 origin is
        // base + 160, and row 4 lands on base.
        origin = step < 0 ? base + static_cast<size_t>(-step) * (height - 1) : base;
    }
    uint8_t* Row(int32_t r, int32_t step) { return origin + static_cast<ptrdiff_t>(r) * step; }
};

// Independent reference: the region's bytes, and everything else untouched.
void ExpectRegionCopied(int32_t width, int32_t height, int32_t srcStep, int32_t dstStep, size_t srcOffset,
                        size_t dstOffset) {
    SCOPED_TRACE(testing::Message() << width << "x" << height << " steps " << srcStep << "/" << dstStep
                                    << " offsets " << srcOffset << "/" << dstOffset);
    Plane src(width, height, srcStep, srcOffset, 0);
    // The padding and row gaps are random too, so bytes taken from a wrong place are likely to
    // show.
    primtest::FillRandom(src.bytes.data(), src.bytes.size(), static_cast<uint32_t>(width * 31 + height));
    Plane dst(width, height, dstStep, dstOffset, kUntouched);
    ASSERT_EQ(CopyRegion(src.origin, srcStep, dst.origin, dstStep, width, height), PRIM_OK);

    std::vector<uint8_t> expected(dst.bytes.size(), kUntouched);
    for (int32_t r = 0; r < height; ++r)
        for (int32_t x = 0; x < width; ++x)
            expected[static_cast<size_t>(dst.Row(r, dstStep) + x - dst.bytes.data())] = src.Row(r, srcStep)[x];
    EXPECT_TRUE(dst.bytes == expected);
}

TEST(CopyRegion, EverySlotCopiesRowsExactly) {
    ForEachSlot([](CpuDispatchSlot) {
        // Widths run one by one to 70, then 77, 84 and so on to 126. A gap of 0 makes both planes
        // contiguous, while a gap of 1 gives steps width + 1 and width + 4, so the two sides
        // differ.
        for (int32_t width = 1; width <= 130; width += (width < 70 ? 1 : 7))
            for (int32_t height : {1, 3})
                for (int32_t gap : {0, 1, 16})
                    for (size_t dstOffset : {0u, 1u, 7u, 15u})
                        ExpectRegionCopied(width, height, width + gap, width + gap + (gap ? 3 : 0), dstOffset / 2,
                                           dstOffset);
    });
}

TEST(CopyRegion, ContiguousBlocksAndStepsOfTheMacroblockEngine) {
    ForEachSlot([](CpuDispatchSlot) {
        ExpectRegionCopied(16, 16, 64, 64, 0, 0);  // row by row
        ExpectRegionCopied(64, 4, 64, 64, 0, 0);   // one run of 256 bytes
        ExpectRegionCopied(64, 4, 64, 64, 3, 9);
        ExpectRegionCopied(33, 5, -40, -48, 1, 2);  // planes stored bottom-up
        // The steps have equal size but opposite signs, so the copy reverses the row order in
        // memory and cannot be done as one run of 300 bytes.
        ExpectRegionCopied(100, 3, -100, 100, 0, 5);
        // Prediction blocks (step 16) into a picture and back, up to 16 rows
        // and one row past them.
        for (int32_t width : {4, 8, 16})
            for (int32_t height : {2, 4, 8, 16, 17}) {
                ExpectRegionCopied(width, height, 16, 1984, 0, 4);
                ExpectRegionCopied(width, height, -1984, 16, 9, 0);
            }
    });
}

TEST(CopyRegion, CachedAndNonTemporalSizesGiveTheSameBytes) {
    ForEachSlot([](CpuDispatchSlot) {
        ExpectRegionCopied(512, 256, 512, 512, 0, 0);  // 131072 bytes: ordinary stores
        ExpectRegionCopied(512, 257, 512, 512, 0, 0);  // one run past the caches
        ExpectRegionCopied(512, 257, 520, 528, 4, 3);  // row runs past the caches
    });
}

// With the source 32 bytes below the destination modulo 64 KiB the
// non-temporal path is skipped; the bytes must not differ.
TEST(CopyRegion, AliasingSourceDistanceGivesTheSameBytes) {
    std::vector<uint8_t> storage(3 << 20);
    uint8_t* base = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64;
    uint8_t* src = base;
    uint8_t* dst = base + 65536 + 32;
    const int32_t width = 700, height = 400;
    primtest::FillRandom(src, static_cast<size_t>(width) * height, 77);
    ForEachSlot([&](CpuDispatchSlot) {
        std::fill(dst, dst + static_cast<size_t>(width) * height + 64, kUntouched);
        ASSERT_EQ(CopyRegion(src, width, dst, width, width, height), PRIM_OK);
        EXPECT_TRUE(std::equal(src, src + static_cast<size_t>(width) * height, dst));
        EXPECT_EQ(dst[static_cast<size_t>(width) * height], kUntouched);
    });
}

TEST(CopyRegion, BadArgumentsWriteNothingAndNullComesFirst) {
    uint8_t src[4] = {1, 2, 3, 4}, dst[4] = {};
    ForEachSlot([&](CpuDispatchSlot) {
        EXPECT_EQ(CopyRegion(src, 4, dst, 4, 0, 1), PRIM_ERR_SIZE);
        EXPECT_EQ(CopyRegion(src, 4, dst, 4, 1, 0), PRIM_ERR_SIZE);
        EXPECT_EQ(CopyRegion(src, 4, dst, 4, -1, -1), PRIM_ERR_SIZE);
        // Size and pointer are both bad here, and the pointer's error must win.
        EXPECT_EQ(CopyRegion(nullptr, 4, dst, 4, 0, 0), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(CopyRegion(src, 4, nullptr, 4, 4, 1), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(dst[0], 0);
    });
}

}  // namespace
