/*
 * Checks the block averaging, SAD, motion-compensation residual and weighted prediction kernels
 * against plain scalar formulas worked out in the tests. The usual path is the same: fill sources
 * with seeded bytes, compute the expected block with simple loops, run the kernel into a buffer
 * pre-filled with a marker value, then compare the results and the bytes around the block. The
 * public entry points run inside ForEachSlot, while the last two tests call entries of the kernel
 * tables directly. Both residual tests over random data take their expected values from Predict,
 * so a change there alters what they accept. Argument checks are tested by status code, and for
 * the averaging and SAD functions also by an untouched output.
 */
#include "PrimitiveTestHarness.h"

#include "mc/MotionCompensation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using primtest::ForEachSlot;

TEST(AverageBlocks, EverySizeInEverySlotEqualsTheRoundingAverage) {
    constexpr int32_t kStep = 16;
    // Seventeen rows leave at least one marker row below the tallest block of 16. At width 16 the
    // block fills the whole step, so no marker columns remain there and only the rows below can
    // show a stray write.
    const std::vector<uint8_t> a = primtest::RandomBytes(kStep * 17, 21), b = primtest::RandomBytes(kStep * 17, 22);
    for (uint32_t w = 2; w <= 16; ++w) {
        for (uint32_t h = 2; h <= 16; ++h) {
            SCOPED_TRACE(testing::Message() << w << "x" << h);
            // Rows end at the buffer's row ends: nothing outside the block changes.
            std::vector<uint8_t> expect(kStep * 17, 0x5a);
            // The bytes promote to int before the addition, so a sum of up to 511 does not wrap
            // before the shift.
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) expect[y * kStep + x] = uint8_t((a[y * kStep + x] + b[y * kStep + x] + 1) >> 1);
            // A failed ASSERT returns from this lambda only, not from the test, so the size loops
            // carry on and the scoped trace tells which size broke.
            ForEachSlot([&](CpuDispatchSlot) {
                std::vector<uint8_t> dst(kStep * 17, 0x5a);
                ASSERT_EQ(AverageBlocks(a.data(), b.data(), dst.data(), w, h, kStep), PRIM_OK);
                ASSERT_EQ(dst, expect);
                // In place over the second source.
                std::vector<uint8_t> inPlace = b;
                ASSERT_EQ(AverageBlocks(a.data(), inPlace.data(), inPlace.data(), w, h, kStep), PRIM_OK);
                // The buffer began as a copy of b, so bytes outside the block must still equal b
                // rather than the 0x5a marker. Column is i % 16 and row is i / 16: with w = 4 and
                // h = 2, i = 18 is column 2 of row 1 and must hold the average, while i = 36 is in
                // row 2 and must hold b.
                for (size_t i = 0; i < inPlace.size(); ++i)
                    ASSERT_EQ(inPlace[i], (i % kStep < w && i / kStep < h) ? expect[i] : b[i]);
            });
        }
    }
}

TEST(AverageBlocks, ValuesAndChecks) {
    struct Value {
        uint8_t a, b, expect;
    };
    // The pairs aim at rounding and carry: (255 + 254 + 1) >> 1 is 255, but a sum kept in eight
    // bits would wrap to 254 and give 127. Likewise 255 and 0 give 256 >> 1 = 128, and 0 and 1
    // round up to 1.
    for (const Value& v : {Value{255, 254, 255}, Value{0, 1, 1}, Value{255, 0, 128}, Value{77, 77, 77}}) {
        std::vector<uint8_t> a(16 * 4, v.a), b(16 * 4, v.b), dst(16 * 4, 0);
        ForEachSlot([&](CpuDispatchSlot) {
            ASSERT_EQ(AverageBlocks(a.data(), b.data(), dst.data(), 4, 4, 16), PRIM_OK);
            // Both sources are uniform, so the first byte stands for the whole block; positions
            // are covered by the test above.
            EXPECT_EQ(dst[0], v.expect);
        });
    }
    // One refused call: which pointers are passed as null, the size, and the status it must
    // return.
    struct Check {
        bool nullA, nullB, nullDst;
        uint32_t w, h;
        PrimStatus expect;
    };
    // The accepted range is 2 to 16 both ways, so 1 and 17 sit just outside it. The third row
    // combines a null destination with width 0 and expects the pointer error, which fixes the
    // order of the checks: pointers before size. The value 0xffffffff is the largest unsigned size
    // and would be -1 if read as signed.
    const Check checks[] = {
        {true, false, false, 4, 4, PRIM_ERR_NULL_POINTER}, {false, true, false, 4, 4, PRIM_ERR_NULL_POINTER},
        {false, false, true, 0, 4, PRIM_ERR_NULL_POINTER}, {false, false, false, 1, 4, PRIM_ERR_SIZE},
        {false, false, false, 17, 4, PRIM_ERR_SIZE},       {false, false, false, 4, 0, PRIM_ERR_SIZE},
        {false, false, false, 4, 17, PRIM_ERR_SIZE},       {false, false, false, 0xffffffffu, 4, PRIM_ERR_SIZE},
        {false, false, false, 4, 0xffffffffu, PRIM_ERR_SIZE},
    };
    std::vector<uint8_t> a(16 * 17, 1), dst(16 * 17, 0xee);
    for (const Check& c : checks) {
        ForEachSlot([&](CpuDispatchSlot) {
            EXPECT_EQ(AverageBlocks(c.nullA ? nullptr : a.data(), c.nullB ? nullptr : a.data(),
                                    c.nullDst ? nullptr : dst.data(), c.w, c.h, 16),
                      c.expect);
            // The same dst serves all the cases and slots, so it must hold 0xee throughout; a
            // refused call that wrote anything would be seen here.
            EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0xee));
        });
    }
}

// Two sources 40 bytes a row apart into a destination 16 apart (as a
// prediction taken from the half-sample planes), the other way round, and
// 16 apart everywhere (two predictions combined): every size, nothing
// outside the block written, the checks of AverageBlocks.
TEST(AverageBlockPair, EverySizeAndBothStepOrdersEqualTheRoundingAverage) {
    constexpr int32_t kWide = 40, kNarrow = 16;
    const std::vector<uint8_t> a = primtest::RandomBytes(kWide * 17, 23), b = primtest::RandomBytes(kWide * 17, 24);
    const int32_t steps[3][2] = {{kWide, kNarrow}, {kNarrow, kWide}, {kNarrow, kNarrow}};
    for (const auto& pair : steps) {
        const int32_t srcStep = pair[0], dstStep = pair[1];
        for (uint32_t w = 2; w <= 16; ++w) {
            for (uint32_t h = 2; h <= 16; ++h) {
                SCOPED_TRACE(testing::Message() << w << "x" << h << " from step " << srcStep << " to " << dstStep);
                // The buffer is sized for the wide step even when the destination step is 16, so
                // one allocation fits every step order and the rest of it serves as marker space.
                std::vector<uint8_t> expect(kWide * 17, 0x5a);
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                        expect[y * dstStep + x] = uint8_t((a[y * srcStep + x + 3] + b[y * srcStep + x + 1] + 1) >> 1);
                ForEachSlot([&](CpuDispatchSlot) {
                    std::vector<uint8_t> dst(kWide * 17, 0x5a);
                    ASSERT_EQ(AverageBlockPair(a.data() + 3, b.data() + 1, srcStep, dst.data(), dstStep, w, h), PRIM_OK);
                    ASSERT_EQ(dst, expect);
                });
            }
        }
    }
    // One valid buffer set with a single argument spoiled per call: first each pointer, then
    // height 17, height 1 and width 17.
    std::vector<uint8_t> dst(16 * 17, 0xee);
    ForEachSlot([&](CpuDispatchSlot) {
        EXPECT_EQ(AverageBlockPair(nullptr, a.data(), 16, dst.data(), 16, 16, 16), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(AverageBlockPair(a.data(), nullptr, 16, dst.data(), 16, 16, 16), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(AverageBlockPair(a.data(), a.data(), 16, nullptr, 16, 16, 16), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(AverageBlockPair(a.data(), a.data(), 16, dst.data(), 16, 16, 17), PRIM_ERR_SIZE);
        EXPECT_EQ(AverageBlockPair(a.data(), a.data(), 16, dst.data(), 16, 16, 1), PRIM_ERR_SIZE);
        EXPECT_EQ(AverageBlockPair(a.data(), a.data(), 16, dst.data(), 16, 17, 16), PRIM_ERR_SIZE);
        EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0xee));
    });
}

// Four sources 40 bytes a row apart into a destination 16 apart, and the
// other way round: every size, one pair a block twice, nothing outside the
// block written; the rounding order (pairs first) and the checks.
TEST(AverageBlockPairs, EverySizeEqualsTheAverageOfThePairAverages) {
    constexpr int32_t kWide = 40, kNarrow = 16;
    std::vector<std::vector<uint8_t>> sources;
    for (uint32_t seed = 31; seed < 35; ++seed) sources.push_back(primtest::RandomBytes(kWide * 17, seed));
    for (const int32_t srcStep : {kWide, kNarrow}) {
        const int32_t dstStep = srcStep == kWide ? kNarrow : kWide;
        for (bool twice : {false, true}) {
            // With twice set, the first pair is one block given two times. Its average is (2a + 1)
            // >> 1 = a, so the pair passes through unchanged and the result is the average of a
            // and the second pair.
            const uint8_t* const blocks[4] = {sources[0].data() + 3, twice ? sources[0].data() + 3 : sources[1].data() + 1,
                                              sources[2].data() + 2, sources[3].data() + 7};
            for (uint32_t w : {4u, 8u, 16u}) {
                for (uint32_t h : {4u, 8u, 16u}) {
                    SCOPED_TRACE(testing::Message() << w << "x" << h << " from step " << srcStep << (twice ? ", a0 == b0" : ""));
                    std::vector<uint8_t> expect(kWide * 17, 0x5a);
                    for (uint32_t y = 0; y < h; ++y)
                        for (uint32_t x = 0; x < w; ++x) {
                            const size_t at = y * srcStep + x;
                            // Each pair is rounded by itself before the two results are averaged
                            // and rounded again. Folding this into one sum of four with a single
                            // rounding changes results.
                            const int p0 = (blocks[0][at] + blocks[1][at] + 1) >> 1, p1 = (blocks[2][at] + blocks[3][at] + 1) >> 1;
                            expect[y * dstStep + x] = uint8_t((p0 + p1 + 1) >> 1);
                        }
                    ForEachSlot([&](CpuDispatchSlot) {
                        std::vector<uint8_t> dst(kWide * 17, 0x5a);
                        ASSERT_EQ(AverageBlockPairs(blocks, srcStep, dst.data(), dstStep, w, h), PRIM_OK);
                        ASSERT_EQ(dst, expect);
                    });
                }
            }
        }
    }
    // (0 + 1 + 1) >> 1 = 1 and 0 give 1, where the rounding average of all four would be 0.
    std::vector<uint8_t> zero(16 * 16, 0), one(16 * 16, 1), dst(16 * 17, 0xee);
    const uint8_t* const rounding[4] = {zero.data(), one.data(), zero.data(), zero.data()};
    ForEachSlot([&](CpuDispatchSlot) {
        ASSERT_EQ(AverageBlockPairs(rounding, 16, dst.data(), 16, 16, 16), PRIM_OK);
        // Only the first 256 bytes belong to the 16x16 block; the seventeenth row of dst still
        // holds the marker.
        EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 256), one);
    });
    // The rounding check above has written ones into dst, so the marker must be restored before
    // the refused calls are checked for writing nothing.
    dst.assign(dst.size(), 0xee);
    ForEachSlot([&](CpuDispatchSlot) {
        for (int missing = 0; missing < 4; ++missing) {
            const uint8_t* blocks[4] = {one.data(), one.data(), one.data(), one.data()};
            blocks[missing] = nullptr;
            EXPECT_EQ(AverageBlockPairs(blocks, 16, dst.data(), 16, 16, 16), PRIM_ERR_NULL_POINTER) << missing;
        }
        EXPECT_EQ(AverageBlockPairs(nullptr, 16, dst.data(), 16, 16, 16), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(AverageBlockPairs(rounding, 16, nullptr, 16, 16, 16), PRIM_ERR_NULL_POINTER);
        // Unlike AverageBlocks, this function takes only 4, 8 and 16, so 2 and 12 are refused
        // although they lie within 2 to 16. Each bad value is tried once as width and once as
        // height.
        for (uint32_t bad : {0u, 2u, 12u, 17u, 32u, 0xffffffffu}) {
            EXPECT_EQ(AverageBlockPairs(rounding, 16, dst.data(), 16, bad, 16), PRIM_ERR_SIZE) << bad;
            EXPECT_EQ(AverageBlockPairs(rounding, 16, dst.data(), 16, 16, bad), PRIM_ERR_SIZE) << bad;
        }
        EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 0xee));
    });
}

// The SAD against that average: every size, source and blocks with steps
// of their own, one pair a block twice, 0/255 extremes; the checks, which
// write nothing.
TEST(ComputeSadAverageBlockPairs, EverySizeEqualsTheSadOfThePairsAverage) {
    constexpr int32_t kWide = 40, kNarrow = 24;
    std::vector<std::vector<uint8_t>> sources;
    for (uint32_t seed = 41; seed < 46; ++seed) sources.push_back(primtest::RandomBytes(kWide * 17, seed));
    for (bool binary : {false, true}) {
        // This overwrites the random bytes in place, using the low bit to pick 0 or 255, so the
        // binary pass has to come after the random one.
        if (binary)
            for (auto& v : sources)
                for (uint8_t& x : v) x = (x & 1) ? 255 : 0;
        for (const int32_t refStep : {kWide, kNarrow}) {
            const int32_t srcStep = refStep == kWide ? kNarrow : kWide;
            for (bool twice : {false, true}) {
                // Here the repeated block is in the second pair, where the AverageBlockPairs test
                // repeats the first.
                const uint8_t* const blocks[4] = {sources[0].data() + 3, sources[1].data() + 1,
                                                  sources[2].data() + 2, twice ? sources[2].data() + 2 : sources[3].data() + 7};
                const uint8_t* src = sources[4].data() + 5;
                for (uint32_t w : {4u, 8u, 16u}) {
                    for (uint32_t h : {4u, 8u, 16u}) {
                        SCOPED_TRACE(testing::Message() << w << "x" << h << " refs step " << refStep
                                                        << (twice ? ", a1 == b1" : "") << (binary ? ", 0/255" : ""));
                        // The largest possible total is 16 * 16 * 255 = 65280, which fits in
                        // unsigned 16 bits but not in signed 16 bits.
                        uint32_t expect = 0;
                        for (uint32_t y = 0; y < h; ++y)
                            for (uint32_t x = 0; x < w; ++x) {
                                const size_t at = y * refStep + x;
                                const int p0 = (blocks[0][at] + blocks[1][at] + 1) >> 1,
                                          p1 = (blocks[2][at] + blocks[3][at] + 1) >> 1;
                                expect += std::abs(src[y * srcStep + x] - ((p0 + p1 + 1) >> 1));
                            }
                        ForEachSlot([&](CpuDispatchSlot) {
                            // A non-zero start value shows whether the function assigns the
                            // result; adding to what was there would miss the expected sum.
                            uint32_t sad = 0xdeadbeef;
                            ASSERT_EQ(ComputeSadAverageBlockPairs(src, srcStep, blocks, refStep, w, h, &sad), PRIM_OK);
                            EXPECT_EQ(sad, expect);
                        });
                    }
                }
            }
        }
    }
    std::vector<uint8_t> one(16 * 16, 1);
    const uint8_t* const blocks[4] = {one.data(), one.data(), one.data(), one.data()};
    ForEachSlot([&](CpuDispatchSlot) {
        // Declared inside the lambda, so each slot starts from 7 and the final check proves that
        // no refused call stored a result.
        uint32_t sad = 7;
        for (int missing = 0; missing < 4; ++missing) {
            const uint8_t* some[4] = {one.data(), one.data(), one.data(), one.data()};
            some[missing] = nullptr;
            EXPECT_EQ(ComputeSadAverageBlockPairs(one.data(), 16, some, 16, 16, 16, &sad), PRIM_ERR_NULL_POINTER);
        }
        EXPECT_EQ(ComputeSadAverageBlockPairs(nullptr, 16, blocks, 16, 16, 16, &sad), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeSadAverageBlockPairs(one.data(), 16, nullptr, 16, 16, 16, &sad), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeSadAverageBlockPairs(one.data(), 16, blocks, 16, 16, 16, nullptr), PRIM_ERR_NULL_POINTER);
        for (uint32_t bad : {0u, 2u, 12u, 17u, 32u}) {
            EXPECT_EQ(ComputeSadAverageBlockPairs(one.data(), 16, blocks, 16, bad, 16, &sad), PRIM_ERR_SIZE);
            EXPECT_EQ(ComputeSadAverageBlockPairs(one.data(), 16, blocks, 16, 16, bad, &sad), PRIM_ERR_SIZE);
        }
        EXPECT_EQ(sad, 7u);
    });
}

// Independent prediction of the residual kernels.
int Predict(const uint8_t* r, int32_t step, int x, int y, int mode, int rounding) {
    const int a = r[y * step + x], h = r[y * step + x + 1], w = r[(y + 1) * step + x], g = r[(y + 1) * step + x + 1];
    switch (mode & 12) {
        case 0: return a;
        case 4: return (a + w + 1 - rounding) / 2;
        case 8: return (a + h + 1 - rounding) / 2;
        default: return (a + h + w + g + 2 - rounding) / 4;
    }
}

TEST(ComputeMcResidual8x8, EveryModeAgainstThePrediction) {
    constexpr int32_t kSrcStep = 24, kRefStep = 40;
    const std::vector<uint8_t> src = primtest::RandomBytes(kSrcStep * 9, 31), ref = primtest::RandomBytes(kRefStep * 10, 32);
    // The list goes beyond the four plain modes 0, 4, 8 and 12 to check that extra low bits and
    // bit 16 make no difference to the prediction.
    for (int mode : {0, 1, 2, 3, 4, 8, 12, 13, 16, 20}) {
        for (int rounding : {0, 1}) {
            for (bool copy : {false, true}) {
                for (int32_t residualStep : {16, 32}) {
                    SCOPED_TRACE(testing::Message() << "mode " << mode << " rounding " << rounding << " copy " << copy
                                                    << " step " << residualStep);
                    ForEachSlot([&](CpuDispatchSlot) {
                        // A residual lies in -255 to 255 and a prediction in 0 to 255, so 0x7777
                        // cannot be mistaken for a real result.
                        std::vector<int16_t> residual(8 * 16, 0x7777), predCopy(8 * 12, 0x7777);
                        ASSERT_EQ(ComputeMcResidual8x8(src.data(), kSrcStep, ref.data(), kRefStep, residual.data(),
                                                       residualStep, copy ? predCopy.data() : nullptr, 24,
                                                       static_cast<HalfSampleMode>(mode), rounding),
                                  PRIM_OK);
                        // Steps are given in bytes but the vector is indexed in int16_t units.
                        // Step 16 gives 8 values a row, packed with 8 marker rows below the block;
                        // step 32 gives 16 a row, with 8 marker columns to its right. The
                        // prediction step of 24 bytes is 12 values in the same way.
                        const int perRow = residualStep / 2;
                        for (int i = 0; i < int(residual.size()); ++i) {
                            const int y = i / perRow, x = i % perRow;
                            if (x < 8 && y < 8) {
                                const int p = Predict(ref.data(), kRefStep, x, y, mode, rounding);
                                ASSERT_EQ(residual[i], src[y * kSrcStep + x] - p);
                                if (copy) {
                                    ASSERT_EQ(predCopy[y * 12 + x], p);
                                }
                            } else {
                                ASSERT_EQ(residual[i], 0x7777);
                            }
                        }
                        if (!copy) {
                            ASSERT_EQ(predCopy, std::vector<int16_t>(predCopy.size(), 0x7777));
                        }
                    });
                }
            }
        }
    }
}

TEST(ComputeMcResidual8x8, KnownValuesAndNullPointers) {
    // The source sample, the four reference samples around position 0,0 (a, right h, below w,
    // diagonal g), and the residual expected there.
    struct Case {
        uint8_t src, a, h, w, g;
        int mode, rounding, expect;  // expected residual
    };
    // In the vertical cases a = 0 and w = 1 predict 1 with rounding 0 and 0 with rounding 1, so
    // source 1 leaves 0 or 1; the nines to the right would spoil the result if they were used. In
    // the four-sample cases the sum is 1019, and both 1021 / 4 and 1020 / 4 give 255.
    const Case cases[] = {
        {0, 255, 255, 255, 255, HALF_SAMPLE_FULL, 0, -255}, {255, 0, 0, 0, 0, HALF_SAMPLE_FULL, 0, 255},
        {1, 0, 9, 1, 9, HALF_SAMPLE_V, 0, 0},                 {1, 0, 9, 1, 9, HALF_SAMPLE_V, 1, 1},
        {255, 255, 255, 255, 254, HALF_SAMPLE_HV, 0, 0},    {255, 255, 255, 255, 254, HALF_SAMPLE_HV, 1, 0},
    };
    for (const Case& c : cases) {
        // A reference whose even columns hold a and h alternately by row parity.
        std::vector<uint8_t> ref(16 * 10), src(8 * 8, c.src);
        // Even rows repeat a, h and odd rows repeat w, g, so the four samples sit around position
        // 0,0 in the order the case names them. At odd positions their roles swap, which is why
        // only residual[0] is compared.
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 16; ++x) ref[y * 16 + x] = (y % 2 == 0) ? (x % 2 == 0 ? c.a : c.h) : (x % 2 == 0 ? c.w : c.g);
        ForEachSlot([&](CpuDispatchSlot) {
            int16_t residual[64];
            ASSERT_EQ(ComputeMcResidual8x8(src.data(), 8, ref.data(), 16, residual, 16, nullptr, 0,
                                           static_cast<HalfSampleMode>(c.mode), c.rounding),
                      PRIM_OK);
            EXPECT_EQ(residual[0], c.expect);
        });
    }
    uint8_t bytes[16 * 10] = {};
    int16_t residual[64];
    ForEachSlot([&](CpuDispatchSlot) {
        EXPECT_EQ(ComputeMcResidual8x8(nullptr, 8, bytes, 16, residual, 16, nullptr, 0, HALF_SAMPLE_FULL, 0),
                  PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeMcResidual8x8(bytes, 8, nullptr, 16, residual, 16, nullptr, 0, HALF_SAMPLE_FULL, 0),
                  PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeMcResidual8x8(bytes, 8, bytes, 16, nullptr, 16, nullptr, 0, HALF_SAMPLE_FULL, 0),
                  PRIM_ERR_NULL_POINTER);
    });
}

TEST(McResidualKernels, BiDirectionalCellsAndOtherSizes) {
    const std::vector<uint8_t> src = primtest::RandomBytes(32 * 17, 41), r1 = primtest::RandomBytes(32 * 18, 42),
                               r2 = primtest::RandomBytes(32 * 18, 43);
    // A kernel table with the block size its entries work on, which the table itself is not asked
    // for.
    struct Table {
        const McResidualKernelTable* table;
        int w, h;
    };
    for (const Table& t : {Table{&McResidualKernels16x16, 16, 16}, Table{&McResidualKernels16x8, 16, 8},
                           Table{&McResidualKernels8x16, 8, 16}, Table{&McResidualKernels8x8, 8, 8},
                           Table{&McResidualKernels8x4, 8, 4}}) {
        for (int m1 = 0; m1 < 16; m1 += 4) {
            for (int m2 = 0; m2 < 16; m2 += 4) {
                SCOPED_TRACE(testing::Message() << t.w << "x" << t.h << " modes " << m1 << "/" << m2);
                std::vector<int16_t> residual(16 * 16), uni(16 * 16);
                // The two-reference index packs the first mode into the low two bits and the
                // second into the next two: m1 = 8 and m2 = 12 give 2 + 12 = 14. The
                // single-reference table is indexed by the mode itself.
                t.table->bi[(m1 >> 2) + (m2 & 12)](r1.data(), 32, r2.data(), 32, src.data(), 32, residual.data(), 32, 1);
                t.table->uni[m1](r1.data(), 32, src.data(), 32, uni.data(), 32, nullptr, 0, 0);
                for (int y = 0; y < t.h; ++y) {
                    for (int x = 0; x < t.w; ++x) {
                        // Both predictions use rounding 1, matching the last argument of the
                        // two-reference call, yet their average still rounds up: 0 and 1 combine
                        // to 1. The single-reference call passes 0 and is compared with rounding
                        // 0.
                        const int p1 = Predict(r1.data(), 32, x, y, m1, 1), p2 = Predict(r2.data(), 32, x, y, m2, 1);
                        ASSERT_EQ(residual[y * 16 + x], src[y * 32 + x] - ((p1 + p2 + 1) >> 1));
                        ASSERT_EQ(uni[y * 16 + x], src[y * 32 + x] - Predict(r1.data(), 32, x, y, m1, 0));
                    }
                }
            }
        }
    }
}

TEST(WeightedBiPredKernels, EveryCellEqualsTheFormula) {
    const std::vector<uint8_t> s1 = primtest::RandomBytes(16 * 16, 51), s2 = primtest::RandomBytes(16 * 16, 52);
    const WeightedBiPredParams params[] = {
        {0, 1, 1, 0}, {0, 32, 32, 0}, {5, 64, -20, 3}, {7, -128, 127, -128}, {2, 100, 90, 127}, {1, -64, 128, 0},
    };
    // The cell number encodes the kernel: bits 0 and 1 give the height, bits 2 and 3 the width,
    // and bit 4 the implicit form. Cell 27 is implicit with width 2 << 2 = 8 and height 2 << 3 =
    // 16.
    for (int cell = 0; cell < 32; ++cell) {
        const bool implicit = cell >= 16;
        const int w = 2 << ((cell >> 2) & 3), h = 2 << (cell & 3);
        for (const WeightedBiPredParams& p : params) {
            SCOPED_TRACE(testing::Message() << "cell " << cell << " weights " << p.w1 << "/" << p.w2);
            // The destination step of 20 is wider than the source step of 16, so even the widest
            // block has 4 marker columns beside it. A block of height 16 uses every row.
            std::vector<uint8_t> dst(16 * 20, 0xcc);
            WeightedBiPredKernels_SSE2[cell](s1.data(), s2.data(), dst.data(), 16, 20, &p, w, h);
            for (int i = 0; i < int(dst.size()); ++i) {
                const int y = i / 20, x = i % 20;
                if (x >= w || y >= h) {
                    ASSERT_EQ(dst[i], 0xcc);
                    continue;
                }
                const int a = s1[y * 16 + x], b = s2[y * 16 + x];
                // The implicit form has a fixed rounding term and shift and ignores logWD and
                // offset; with both weights 32 it equals (a + b + 1) >> 1. The explicit form adds
                // its offset after the shift.
                int v = implicit ? (a * p.w1 + b * p.w2 + 32) >> 6
                                 : ((a * p.w1 + b * p.w2 + (1 << p.logWD)) >> (p.logWD + 1)) + p.offset;
                // Negative weights or offsets can take the value below 0 and large ones above 255,
                // so clamping comes last, after the offset.
                v = v < 0 ? 0 : v > 255 ? 255 : v;
                ASSERT_EQ(dst[i], v);
            }
        }
    }
}

}  // namespace
