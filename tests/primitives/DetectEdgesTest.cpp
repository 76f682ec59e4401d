#include "PrimitiveTestHarness.h"

#include "block/sad/Sad.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using primtest::ForEachSlot;

// Independent reference: the number of counted samples of
// the top-left 15x15.
int CountedSamples(const uint8_t* src, int32_t step, int threshold) {
    auto S = [&](int y, int x) { return int(src[static_cast<ptrdiff_t>(y) * step + x]); };
    int count = 0;
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 15; ++x)
            count += std::abs(S(y, x) - S(y, x + 1)) > threshold || std::abs(S(y, x) - S(y + 1, x)) > threshold;
    return count;
}

uint8_t Detect(const uint8_t* src, int32_t step, int threshold, int limit) {
    uint8_t result = 0xee;
    EXPECT_EQ(DetectEdges16x16(src, step, static_cast<uint8_t>(threshold), static_cast<uint8_t>(limit), &result),
              PRIM_OK);
    return result;
}

TEST(DetectEdges16x16, EverySlotMatchesTheDefinitionWithinTheContract) {
    ForEachSlot([](CpuDispatchSlot) {
        uint32_t seed = 1;
        for (int32_t step : {16, 17, 32, -48}) {
            for (size_t offset : {0u, 1u, 7u, 15u}) {
                std::vector<uint8_t> bytes(static_cast<size_t>(std::abs(step)) * 17 + 64);
                uint8_t* base = bytes.data() + 16 + (16 - reinterpret_cast<uintptr_t>(bytes.data()) % 16) % 16 + offset;
                uint8_t* src = step < 0 ? base + static_cast<size_t>(-step) * 15 : base;
                for (int shape = 0; shape < 3; ++shape, ++seed) {
                    // Mostly flat with sparse spikes, so that counts land near the limits.
                    primtest::FillRandom(bytes.data(), bytes.size(), seed);
                    for (uint8_t& b : bytes)
                        b = shape == 0 ? b : shape == 1 ? static_cast<uint8_t>(b < 16 ? b * 16 : 100)
                                                        : static_cast<uint8_t>(b < 4 ? 255 : b < 8 ? 0 : 120);
                    for (int threshold : {0, 1, 10, 25, 60, 126}) {
                        const int count = CountedSamples(src, step, threshold);
                        for (int limit : {0, 1, 2, 4, count - 1, count, count + 1, 224, 255}) {
                            if (limit < 0 || limit > 255) continue;
                            EXPECT_EQ(Detect(src, step, threshold, limit), count > limit ? 1 : 0)
                                << "step " << step << " offset " << offset << " threshold " << threshold
                                << " limit " << limit << " count " << count;
                        }
                    }
                }
            }
        }
    });
}

TEST(DetectEdges16x16, EdgeCases) {
    ForEachSlot([](CpuDispatchSlot) {
        std::vector<uint8_t> flat(256, 90);
        for (int threshold : {0, 25, 126})
            for (int limit : {0, 4, 255}) EXPECT_EQ(Detect(flat.data(), 16, threshold, limit), 0);
        std::vector<uint8_t> one(256, 90);
        one[3 * 16 + 6] = 120;  // only S(3,5)'s right difference and S(3,6) itself count
        EXPECT_EQ(CountedSamples(one.data(), 16, 25), 3);  // S(3,5), S(2,6), S(3,6)
        EXPECT_EQ(Detect(one.data(), 16, 25, 0), 1);
        EXPECT_EQ(Detect(one.data(), 16, 25, 2), 1);
        EXPECT_EQ(Detect(one.data(), 16, 25, 3), 0);  // exactly limit counted samples
        EXPECT_EQ(Detect(one.data(), 16, 30, 0), 0);  // a difference equal to the threshold
        EXPECT_EQ(Detect(one.data(), 16, 29, 0), 1);

        std::vector<uint8_t> step(256);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) step[y * 16 + x] = x < 8 ? 10 : 200;
        EXPECT_EQ(CountedSamples(step.data(), 16, 25), 15);
        EXPECT_EQ(Detect(step.data(), 16, 25, 14), 1);
        EXPECT_EQ(Detect(step.data(), 16, 25, 15), 0);
        EXPECT_EQ(Detect(step.data(), 16, 126, 14), 1);  // a difference of 190 with threshold 126

        std::vector<uint8_t> corner(256, 90);
        corner[255] = 0;  // S(15, 15) is nobody's neighbour
        EXPECT_EQ(Detect(corner.data(), 16, 0, 0), 0);
        std::vector<uint8_t> last(256, 90);
        last[14 * 16 + 15] = 0;  // column 15 is only a neighbour: S(14,14) counts
        EXPECT_EQ(Detect(last.data(), 16, 0, 0), 1);
        EXPECT_EQ(Detect(last.data(), 16, 0, 1), 0);

        // One counted sample through one direction only, at every position:
        // a step of 30 across the sample's lower (or right) edge that falls
        // by 10 a sample beside it, so that no other difference passes 25.
        for (bool vertical : {true, false})
            for (int at : {0, 6, 14})
                for (int x0 = 0; x0 < 15; ++x0) {
                    std::vector<uint8_t> ridge(256);
                    for (int y = 0; y < 16; ++y)
                        for (int x = 0; x < 16; ++x) {
                            const int along = vertical ? x : y, across = vertical ? y : x;
                            const int gap = along - x0 < 0 ? x0 - along : along - x0;
                            ridge[y * 16 + x] = static_cast<uint8_t>(100 + (across > at && gap < 3 ? 30 - 10 * gap : 0));
                        }
                    ASSERT_EQ(CountedSamples(ridge.data(), 16, 25), 1);
                    EXPECT_EQ(Detect(ridge.data(), 16, 25, 0), 1) << (vertical ? "lower" : "right") << " edge of row "
                                                                  << (vertical ? at : x0) << ", column "
                                                                  << (vertical ? x0 : at);
                    EXPECT_EQ(Detect(ridge.data(), 16, 25, 1), 0);
                }

        std::vector<uint8_t> big(256, 0);
        big[0] = 200;
        EXPECT_EQ(Detect(big.data(), 16, 126, 0), 1);  // a difference of 200 with threshold 126 counts
        EXPECT_EQ(CountedSamples(big.data(), 16, 126), 1);
    });
}

// Column 15 of every row and row 15 are the last bytes read: with the block
// tight against a no-access page a 16-byte load at src + 1 faults.
TEST(DetectEdges16x16, NoSlotReadsOutsideTheBlock) {
    ForEachSlot([](CpuDispatchSlot) {
        for (bool before : {false, true}) {
            primtest::GuardedBlock block(16, 16, 16, before);
            primtest::FillRandom(block.data(), block.size(), 21);
            for (int threshold : {0, 100})
                EXPECT_EQ(Detect(block.data(), 16, threshold, 255),
                          CountedSamples(block.data(), 16, threshold) > 255 ? 1 : 0);
            // Each row on a page of its own would need 16 pages; the tight row
            // step 16 puts every row's column 15 before the next row, and the
            // last row's before the guard.
        }
        testsupport::GuardedBuffer result(1);
        std::vector<uint8_t> flat(256, 3);
        EXPECT_EQ(DetectEdges16x16(flat.data(), 16, 0, 0, result.data()), PRIM_OK);
        EXPECT_EQ(result.data()[0], 0);
    });
}

TEST(DetectEdges16x16, NullPointersWriteNothing) {
    std::vector<uint8_t> block(256, 1);
    ForEachSlot([&](CpuDispatchSlot) {
        uint8_t result = 0x77;
        EXPECT_EQ(DetectEdges16x16(nullptr, 16, 0, 0, &result), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(DetectEdges16x16(block.data(), 16, 0, 0, nullptr), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(DetectEdges16x16(nullptr, 16, 0, 0, nullptr), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(result, 0x77);
    });
}

}  // namespace
