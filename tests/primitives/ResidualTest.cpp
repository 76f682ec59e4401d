/*
 * Checks the residual routines, which subtract a prediction from a source and report differences,
 * block sums, absolute sums and spreads about a mean, against plain scalar references written from
 * the definitions. The Expect helpers compute the reference, call the routine with and without its
 * optional output, and compare both the results and the filler placed behind them. The tests feed
 * these helpers random planes with varied steps and alignments, then cover extreme values, single
 * differing samples, buffers that end at guard pages, and rejected arguments. Nearly all of this
 * runs once per supported slot and stack offset; the last test only compares table entries.
 */
#include "PrimitiveTestHarness.h"

#include "block/residual/Residual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using primtest::ForEachSlot;

// Lies outside what the routines can produce: as a number it is 23130, while a residual stays
// within +-255, a block sum within +-4080 and a spread within 8160. An entry that still holds it
// was therefore not written.
constexpr int16_t kUntouched = 0x5a5a;

// Independent reference: sample (x, y) of an n x n-block area
// lands at 16·(n·(y / 4) + x / 4) + 4·(y % 4) + x % 4.
struct Expected {
    // The residual holds 16 values per 4x4 block, block after block, and dc holds one sum per
    // block in raster order.
    std::vector<int16_t> residual, dc;
};
// Visits the samples in picture order and scatters each difference to its block's place, while
// adding it to that block's sum. A sum of 16 differences reaches at most 16 * 255 = 4080, so it
// fits in int16_t.
Expected ReferenceSplit(int n, const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep) {
    Expected e{std::vector<int16_t>(16 * n * n, 0), std::vector<int16_t>(n * n, 0)};
    for (int y = 0; y < 4 * n; ++y)
        for (int x = 0; x < 4 * n; ++x) {
            // Steps may be negative, so the row offset is worked out as a signed pointer-sized
            // value.
            const int d = src[static_cast<ptrdiff_t>(y) * srcStep + x] - pred[static_cast<ptrdiff_t>(y) * predStep + x];
            // For n = 2, sample (5, 2) lies in block 1, at row 2 and column 1 of it, and goes to
            // 16 * 1 + 4 * 2 + 1 = 25.
            e.residual[16 * (n * (y / 4) + x / 4) + 4 * (y % 4) + x % 4] = static_cast<int16_t>(d);
            e.dc[n * (y / 4) + x / 4] = static_cast<int16_t>(e.dc[n * (y / 4) + x / 4] + d);
        }
    return e;
}

// Random samples with a chosen row step and alignment. origin points into this object's own bytes,
// so a copied Plane would still refer to the buffer of the one it was copied from.
struct Plane {
    std::vector<uint8_t> bytes;
    uint8_t* origin;
    Plane(int32_t step, size_t offset, uint32_t seed) {
        // Covers 16 rows of |step| bytes and one spare row; the extra 96 bytes take up the 32-byte
        // margin, the rounding of up to 31 and the offset of up to 15 used in these tests.
        bytes = primtest::RandomBytes(static_cast<size_t>(std::abs(step)) * 17 + 96, seed);
        // Rounds the buffer's address up to a multiple of 32 and then adds the offset, so
        // alignment does not depend on where the allocator put the vector.
        uint8_t* base = bytes.data() + 32 + (32 - reinterpret_cast<uintptr_t>(bytes.data()) % 32) % 32 + offset;
        // With a negative step row 0 is the highest in memory. For step -48 the origin lies 15 *
        // 48 = 720 bytes above base, and row 15 lands on base itself.
        origin = step < 0 ? base + static_cast<size_t>(-step) * 15 : base;
    }
};

using SplitOp = PrimStatus (*)(const uint8_t*, int32_t, const uint8_t*, int32_t, int16_t*, int16_t*);

// Runs one split routine twice, first for residual and sums, then with a null residual pointer,
// which must give the same sums. Note the order of the outputs: op takes the sums before the
// residual. A failed ASSERT leaves only this helper, and the calling test goes on.
void ExpectSplit(SplitOp op, int n, const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep) {
    const Expected e = ReferenceSplit(n, src, srcStep, pred, predStep);
    // Eight extra entries behind each output show a routine that stores a full vector past the
    // end.
    std::vector<int16_t> residual(16 * n * n + 8, kUntouched), dc(n * n + 8, kUntouched);
    ASSERT_EQ(op(src, srcStep, pred, predStep, dc.data(), residual.data()), PRIM_OK);
    EXPECT_TRUE(std::equal(e.residual.begin(), e.residual.end(), residual.begin()));
    EXPECT_TRUE(std::equal(e.dc.begin(), e.dc.end(), dc.begin()));
    for (size_t i = e.residual.size(); i < residual.size(); ++i) EXPECT_EQ(residual[i], kUntouched);
    for (size_t i = e.dc.size(); i < dc.size(); ++i) EXPECT_EQ(dc[i], kUntouched);
    // Sums only.
    std::vector<int16_t> dcOnly(n * n + 8, kUntouched);
    ASSERT_EQ(op(src, srcStep, pred, predStep, dcOnly.data(), nullptr), PRIM_OK);
    EXPECT_TRUE(std::equal(e.dc.begin(), e.dc.end(), dcOnly.begin()));
    for (size_t i = e.dc.size(); i < dcOnly.size(); ++i) EXPECT_EQ(dcOnly[i], kUntouched);
}

// The absolute residual sums of n x n blocks, raster order.
std::vector<uint16_t> ReferenceSads(int n, const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep) {
    // The largest sum is 16 * 255 = 4080, so the narrowing to uint16_t below loses nothing.
    std::vector<uint16_t> sads(n * n, 0);
    for (int y = 0; y < 4 * n; ++y)
        for (int x = 0; x < 4 * n; ++x)
            sads[n * (y / 4) + x / 4] = static_cast<uint16_t>(
                sads[n * (y / 4) + x / 4] + std::abs(src[static_cast<ptrdiff_t>(y) * srcStep + x] -
                                                     pred[static_cast<ptrdiff_t>(y) * predStep + x]));
    return sads;
}

// ComputeResidualSads with and without the sums, against the references.
void ExpectSads(int n, const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep) {
    const std::vector<uint16_t> expected = ReferenceSads(n, src, srcStep, pred, predStep);
    const Expected e = ReferenceSplit(n, src, srcStep, pred, predStep);
    // Four filler entries follow the n * n results, so a kernel that stores a whole register for a
    // smaller block count is noticed.
    std::vector<uint16_t> sads(n * n + 4, 0x5a5a);
    std::vector<int16_t> dc(n * n + 4, kUntouched);
    ASSERT_EQ(ComputeResidualSads(src, srcStep, pred, predStep, n, sads.data(), dc.data()), PRIM_OK);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sads.begin()));
    EXPECT_TRUE(std::equal(e.dc.begin(), e.dc.end(), dc.begin()));
    for (size_t i = expected.size(); i < sads.size(); ++i) EXPECT_EQ(sads[i], 0x5a5a);
    for (size_t i = e.dc.size(); i < dc.size(); ++i) EXPECT_EQ(dc[i], kUntouched);
    std::vector<uint16_t> only(n * n + 4, 0x5a5a);
    ASSERT_EQ(ComputeResidualSads(src, srcStep, pred, predStep, n, only.data(), nullptr), PRIM_OK);
    // Compares the whole vectors, filler included, so this line also checks that the call without
    // sums wrote nothing past its n * n results.
    EXPECT_EQ(only, sads);
}

// The sums of |r - m| of n x n blocks, m = (dcSums[b] + 8) >> 4 (floor).
std::vector<uint16_t> ReferenceSpreads(int n, const uint8_t* src, int32_t srcStep, const uint8_t* pred,
                                       int32_t predStep, const int16_t* dcSums) {
    std::vector<uint16_t> spreads(n * n, 0);
    for (int y = 0; y < 4 * n; ++y)
        for (int x = 0; x < 4 * n; ++x) {
            const int b = n * (y / 4) + x / 4;
            // Dividing as double and taking the floor matches an arithmetic shift for negative
            // sums. For a sum of -9, (-9 + 8) / 16.0 is -0.0625 and the floor is -1, whereas
            // integer division would give 0.
            const int mean = static_cast<int>(std::floor((dcSums[b] + 8) / 16.0));
            const int r = src[static_cast<ptrdiff_t>(y) * srcStep + x] - pred[static_cast<ptrdiff_t>(y) * predStep + x];
            // The residual and the mean each stay within +-255, so a term is at most 510 and a
            // block at most 16 * 510 = 8160.
            spreads[b] = static_cast<uint16_t>(spreads[b] + std::abs(r - mean));
        }
    return spreads;
}

// ComputeResidualSpreads with the blocks' own sums and with other sums in
// range (any constant bounds the AC levels).
void ExpectSpreads(int n, const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                   uint32_t seed) {
    std::vector<int16_t> sums = ReferenceSplit(n, src, srcStep, pred, predStep).dc;
    // Round 0 uses the sums that belong to the blocks; round 1 uses the random ones stored at the
    // end of round 0. A routine that worked out the sums itself and ignored the argument would
    // pass round 0 and fail round 1.
    for (int round = 0; round < 2; ++round) {
        std::vector<uint16_t> spreads(n * n + 4, 0x5a5a);
        ASSERT_EQ(ComputeResidualSpreads(src, srcStep, pred, predStep, n, sums.data(), spreads.data()), PRIM_OK);
        const std::vector<uint16_t> expected = ReferenceSpreads(n, src, srcStep, pred, predStep, sums.data());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), spreads.begin())) << "round " << round;
        for (size_t i = expected.size(); i < spreads.size(); ++i) EXPECT_EQ(spreads[i], 0x5a5a);
        const std::vector<uint8_t> noise = primtest::RandomBytes(2 * sums.size(), seed);
        for (size_t b = 0; b < sums.size(); ++b)
            sums[b] = static_cast<int16_t>((noise[2 * b] | noise[2 * b + 1] << 8) % 8161 - 4080);
    }
}

// Step 16 packs the rows of a 16-wide block without gaps, 33 changes the alignment from row to
// row, and -48 walks the picture upwards in memory.
const int32_t kSrcSteps[] = {16, 24, 33, 64, -48};
const int32_t kPredSteps[] = {16, 17, 32};

// Crosses the source steps, prediction steps and offsets, and sends each pair of planes through
// all the helpers, then through the 4x4 routine with its own output step.
TEST(Residual, EverySlotMatchesTheDefinitionOnRandomBlocks) {
    ForEachSlot([](CpuDispatchSlot) {
        // Starts again at 1 on each run of the body, so the slots and stack offsets all see the
        // same data and their failures can be compared.
        uint32_t seed = 1;
        for (int32_t srcStep : kSrcSteps)
            for (int32_t predStep : kPredSteps)
                for (size_t offset : {0u, 1u, 8u, 15u}) {
                    SCOPED_TRACE(testing::Message() << "steps " << srcStep << "/" << predStep << " offset " << offset);
                    // The prediction gets another offset than the source in two of the four cases:
                    // 0, 1, 8 and 15 are paired with 0, 7, 8 and 9. Kernels thus meet inputs
                    // aligned alike and inputs aligned differently.
                    Plane s(srcStep, offset, seed++), p(predStep, (offset * 7) % 16, seed++);
                    ExpectSplit(ComputeChromaResidual8x8, 2, s.origin, srcStep, p.origin, predStep);
                    ExpectSplit(ComputeLumaResidual16x16, 4, s.origin, srcStep, p.origin, predStep);
                    ExpectSads(2, s.origin, srcStep, p.origin, predStep);
                    ExpectSads(4, s.origin, srcStep, p.origin, predStep);
                    ExpectSpreads(2, s.origin, srcStep, p.origin, predStep, seed);
                    ExpectSpreads(4, s.origin, srcStep, p.origin, predStep, seed);
                    // The residual step counts bytes, not samples: 8 packs the four int16_t of a
                    // row tightly, 32 leaves gaps of 12 entries, and -8 stores the rows upwards.
                    for (int32_t residualStep : {8, 32, -8}) {
                        std::vector<int16_t> out(4 * 16 + 16, kUntouched);
                        // With step -8 the rows start at entries 48, 44, 40 and 36, so row 0 needs
                        // room below it.
                        int16_t* first = out.data() + (residualStep < 0 ? 48 : 0);
                        ASSERT_EQ(ComputeResidual4x4(s.origin, srcStep, p.origin, predStep, first, residualStep, 0, 0,
                                                     0, 0),
                                  PRIM_OK);
                        std::vector<int16_t> expected(out.size(), kUntouched);
                        for (int r = 0; r < 4; ++r)
                            for (int x = 0; x < 4; ++x)
                                expected[(first - out.data()) + r * residualStep / 2 + x] = static_cast<int16_t>(
                                    s.origin[static_cast<ptrdiff_t>(r) * srcStep + x] -
                                    p.origin[static_cast<ptrdiff_t>(r) * predStep + x]);
                        // Comparing the whole buffer also proves that the gaps between rows and
                        // the space around the block were left alone.
                        EXPECT_EQ(out, expected) << "residual step " << residualStep;
                    }
                }
    });
}

// Uses inputs whose answers can be worked out by hand: the largest differences of both signs, and
// one differing sample moved over each position.
TEST(Residual, EdgeCases) {
    std::vector<uint8_t> white(16 * 16, 255), black(16 * 16, 0);
    ForEachSlot([&](CpuDispatchSlot) {
        // Swapping white and black turns each difference from 255 to -255, which shows kernels
        // that lose the sign when they widen bytes to words.
        for (int sign : {1, -1}) {
            const uint8_t* src = sign > 0 ? white.data() : black.data();
            const uint8_t* pred = sign > 0 ? black.data() : white.data();
            int16_t residual[256], dc[16];
            ASSERT_EQ(ComputeLumaResidual16x16(src, 16, pred, 16, dc, residual), PRIM_OK);
            for (int16_t v : residual) EXPECT_EQ(v, 255 * sign);
            // 16 differences of 255 add up to 4080, the largest magnitude a block sum can have.
            for (int16_t v : dc) EXPECT_EQ(v, 4080 * sign);
            ASSERT_EQ(ComputeChromaResidual8x8(src, 16, pred, 16, dc, residual), PRIM_OK);
            for (int i = 0; i < 64; ++i) EXPECT_EQ(residual[i], 255 * sign);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(dc[i], 4080 * sign);
            ASSERT_EQ(ComputeResidual4x4(src, 16, pred, 16, residual, 8, 0, 0, 0, 0), PRIM_OK);
            for (int i = 0; i < 16; ++i) EXPECT_EQ(residual[i], 255 * sign);
            for (int n : {2, 4}) {
                uint16_t sads[16];
                ASSERT_EQ(ComputeResidualSads(src, 16, pred, 16, n, sads, dc), PRIM_OK);
                for (int b = 0; b < n * n; ++b) {
                    EXPECT_EQ(sads[b], 4080);
                    EXPECT_EQ(dc[b], 4080 * sign);
                }
                // The widest spreads: residuals of +-255 about a mean of the other sign.
                uint16_t spreads[16];
                ASSERT_EQ(ComputeResidualSpreads(src, 16, pred, 16, n, dc, spreads), PRIM_OK);
                // With its own sum a flat block has no spread: (4080 + 8) >> 4 is 255 and (-4080 +
                // 8) >> 4 is -255, in both cases exactly the residual.
                for (int b = 0; b < n * n; ++b) EXPECT_EQ(spreads[b], 0);
                for (int b = 0; b < n * n; ++b) dc[b] = static_cast<int16_t>(-4080 * sign);
                ASSERT_EQ(ComputeResidualSpreads(src, 16, pred, 16, n, dc, spreads), PRIM_OK);
                // The mean now has the opposite sign, so each sample is |255 + 255| = 510 away
                // from it, and 16 * 510 = 8160.
                for (int b = 0; b < n * n; ++b) EXPECT_EQ(spreads[b], 8160);
            }
        }
        // One differing sample at every position, either way: its block alone sees it.
        for (int n : {2, 4})
            for (int y = 0; y < 4 * n; ++y)
                for (int x = 0; x < 4 * n; ++x)
                    for (int sign : {1, -1}) {
                        std::vector<uint8_t> src(256, 200), pred(256, 200);
                        // The difference grows with the column, from 3 to 48, so a sample taken
                        // from the wrong column gives a wrong value. The result stays between 152
                        // and 248 and does not wrap.
                        src[y * 16 + x] = static_cast<uint8_t>(200 + sign * 3 * (x + 1));
                        uint16_t sads[16];
                        int16_t dc[16];
                        ASSERT_EQ(ComputeResidualSads(src.data(), 16, pred.data(), 16, n, sads, dc), PRIM_OK);
                        for (int b = 0; b < n * n; ++b) {
                            // Only the block that contains (x, y) may report anything; the others
                            // must be exactly 0.
                            const bool hit = b == n * (y / 4) + x / 4;
                            ASSERT_EQ(sads[b], hit ? 3 * (x + 1) : 0) << x << "," << y;
                            ASSERT_EQ(dc[b], hit ? sign * 3 * (x + 1) : 0) << x << "," << y;
                        }
                        uint16_t spreads[16];
                        // A single sample can still move the rounded mean. At x = 2 the sum is 9
                        // and the mean (9 + 8) >> 4 = 1, so the fifteen equal samples add 1 each
                        // and the changed one adds 8, 23 in total.
                        ASSERT_EQ(ComputeResidualSpreads(src.data(), 16, pred.data(), 16, n, dc, spreads), PRIM_OK);
                        const std::vector<uint16_t> expected =
                            ReferenceSpreads(n, src.data(), 16, pred.data(), 16, dc);
                        for (int b = 0; b < n * n; ++b) ASSERT_EQ(spreads[b], expected[b]) << x << "," << y;
                    }
        // One hot sample at every position pins the index formula and the block order.
        for (int n : {2, 4}) {
            for (int y = 0; y < 4 * n; ++y)
                for (int x = 0; x < 4 * n; ++x) {
                    std::vector<uint8_t> src(256, 7), pred(256, 7);
                    src[y * 16 + x] = 10;
                    int16_t residual[256], dc[16];
                    // Both routines have the same signature, so the block count can select the
                    // function inside the call.
                    ASSERT_EQ((n == 2 ? ComputeChromaResidual8x8 : ComputeLumaResidual16x16)(src.data(), 16, pred.data(),
                                                                                         16, dc, residual),
                              PRIM_OK);
                    // Written out again instead of calling ReferenceSplit, so that the layout is
                    // checked apart from that helper.
                    const int at = 16 * (n * (y / 4) + x / 4) + 4 * (y % 4) + x % 4;
                    for (int i = 0; i < 16 * n * n; ++i) ASSERT_EQ(residual[i], i == at ? 3 : 0) << x << "," << y;
                    // A block owns 16 consecutive residuals, so dividing the position by 16 gives
                    // its block number.
                    for (int b = 0; b < n * n; ++b) ASSERT_EQ(dc[b], b == at / 16 ? 3 : 0);
                }
        }
        // The two worked examples.
        EXPECT_EQ(16 * (2 * (2 / 4) + 5 / 4) + 4 * (2 % 4) + 5 % 4, 25);
        // Sample (13, 6) of a 16x16 area is in block 4 * 1 + 3 = 7, at row 2 and column 1: 112 + 8
        // + 1 = 121.
        EXPECT_EQ(16 * (4 * (6 / 4) + 13 / 4) + 4 * (6 % 4) + 13 % 4, 121);
    });
}

// Both chroma planes in one call: each plane's blocks as the references give
// them, cr's against the prediction 8 rows below cb's, with and without the
// sums, for the encoder's prediction step and another, and at the extremes.
TEST(Residual, ChromaSadsOfBothPlanesMatchTheReferences) {
    ForEachSlot([](CpuDispatchSlot) {
        // Calls the two-plane routine with and without sums, then checks each half of the output
        // against the single-plane references: entries 0 to 3 belong to cb, 4 to 7 to cr, and 8 to
        // 11 are filler.
        const auto expectBoth = [](const uint8_t* cb, const uint8_t* cr, int32_t srcStep, const uint8_t* pred,
                                   int32_t predStep) {
            std::vector<uint16_t> sads(12, 0x5a5a), only(12, 0x5a5a);
            std::vector<int16_t> dc(12, kUntouched);
            ASSERT_EQ(ComputeChromaResidualSads(cb, cr, srcStep, pred, predStep, sads.data(), dc.data()), PRIM_OK);
            ASSERT_EQ(ComputeChromaResidualSads(cb, cr, srcStep, pred, predStep, only.data(), nullptr), PRIM_OK);
            for (int plane = 0; plane < 2; ++plane) {
                const uint8_t* src = plane ? cr : cb;
                // The two predictions share one buffer and one step; with step 16 the second
                // plane's prediction starts 8 * 16 = 128 bytes in.
                const uint8_t* planePred = pred + 8 * static_cast<ptrdiff_t>(predStep) * plane;
                const std::vector<uint16_t> expected = ReferenceSads(2, src, srcStep, planePred, predStep);
                const Expected e = ReferenceSplit(2, src, srcStep, planePred, predStep);
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sads.begin() + 4 * plane)) << plane;
                EXPECT_TRUE(std::equal(e.dc.begin(), e.dc.end(), dc.begin() + 4 * plane)) << plane;
            }
            EXPECT_EQ(only, sads);
            for (size_t i = 8; i < sads.size(); ++i) EXPECT_EQ(sads[i], 0x5a5a);
            for (size_t i = 8; i < dc.size(); ++i) EXPECT_EQ(dc[i], kUntouched);
        };
        for (int32_t srcStep : {48, -40})
            for (int32_t predStep : {16, 24})
                for (uint32_t seed : {1u, 2u}) {
                    // The planes differ in alignment (offsets 0 and 3) and in seed, so results
                    // taken from the wrong plane do not match.
                    const Plane cb(srcStep, 0, seed), cr(srcStep, 3, seed + 10);
                    // Sixteen rows hold both predictions, eight rows for each plane.
                    const std::vector<uint8_t> pred = primtest::RandomBytes(16 * static_cast<size_t>(predStep), seed + 20);
                    expectBoth(cb.origin, cr.origin, srcStep, pred.data(), predStep);
                }
        // White over black and black over white: sums of +-4080.
        std::vector<uint8_t> white(128, 255), black(128, 0), pred(256, 0);
        // The first 128 bytes stay 0 under the white cb and the rest become 255 under the black
        // cr, so one call meets both extremes.
        std::fill(pred.begin() + 128, pred.end(), 255);
        expectBoth(white.data(), black.data(), 16, pred.data(), 16);
        uint16_t sads[8] = {};
        int16_t dc[8] = {};
        ASSERT_EQ(ComputeChromaResidualSads(white.data(), black.data(), 16, pred.data(), 16, sads, dc), PRIM_OK);
        for (int b = 0; b < 8; ++b) {
            EXPECT_EQ(sads[b], 4080);
            // Blocks of cb come to 16 * 255 and those of cr to 16 * -255, while the absolute sums
            // are 4080 for both.
            EXPECT_EQ(dc[b], b < 4 ? 4080 : -4080);
        }
        const uint8_t* p = pred.data();
        // Replaces the results of the call above with a known value, so that a rejected call which
        // still writes can be seen. Null sums are not among the rejected cases, since expectBoth
        // passes them as a valid choice.
        std::fill(sads, sads + 8, 7);
        EXPECT_EQ(ComputeChromaResidualSads(nullptr, p, 16, p, 16, sads, dc), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeChromaResidualSads(p, nullptr, 16, p, 16, sads, dc), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeChromaResidualSads(p, p, 16, nullptr, 16, sads, dc), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeChromaResidualSads(p, p, 16, p, 16, nullptr, dc), PRIM_ERR_NULL_POINTER);
        for (uint16_t v : sads) EXPECT_EQ(v, 7);
    });
}

// Source and prediction tight against a no-access page (after the last byte,
// or before the first): the 64-bit kernels read 4 or 8 bytes per row, the
// 16x16 kernels 16. Outputs end at a guard page too.
TEST(Residual, NoSlotReadsOrWritesOutsideTheStatedArea) {
    // A read or write beyond a block hits the no-access page and shows up as a fault, not as a
    // failed comparison. The comparisons in between confirm that the kernels still give right
    // results on such tight buffers.
    ForEachSlot([](CpuDispatchSlot) {
        for (bool before : {false, true}) {
            for (int n : {1, 2, 4}) {
                const int w = 4 * n;
                // The step equals the width, so there are no gaps and both the first and the last
                // byte belong to the block. Whichever end has the guard page, the block touches
                // it.
                primtest::GuardedBlock src(w, w, w, before), pred(w, w, w, before);
                primtest::FillRandom(src.data(), src.size(), 31);
                primtest::FillRandom(pred.data(), pred.size(), 32);
                // Sizes are in bytes: two for each int16_t, with 16 residuals and one sum per
                // block.
                testsupport::GuardedBuffer residual(2 * 16 * n * n, before), dc(2 * n * n, before);
                int16_t* res = reinterpret_cast<int16_t*>(residual.data());
                int16_t* sums = reinterpret_cast<int16_t*>(dc.data());
                const Expected e = ReferenceSplit(n, src.data(), w, pred.data(), w);
                // The absolute sums and the spreads accept only 2 or 4 blocks per side, so the
                // single 4x4 block skips this part.
                if (n > 1) {
                    testsupport::GuardedBuffer sadBytes(2 * n * n, before), sumBytes(2 * n * n, before);
                    uint16_t* sads = reinterpret_cast<uint16_t*>(sadBytes.data());
                    int16_t* blockSums = reinterpret_cast<int16_t*>(sumBytes.data());
                    ASSERT_EQ(ComputeResidualSads(src.data(), w, pred.data(), w, n, sads, blockSums), PRIM_OK);
                    const std::vector<uint16_t> expected = ReferenceSads(n, src.data(), w, pred.data(), w);
                    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sads));
                    // Hides the outer pointer of the same name until this block ends; below it,
                    // sums is the guarded output buffer again.
                    const Expected sums = ReferenceSplit(n, src.data(), w, pred.data(), w);
                    EXPECT_TRUE(std::equal(sums.dc.begin(), sums.dc.end(), blockSums));
                    // The spreads go into the guarded buffer that held the absolute sums, which
                    // has the same size. Those were compared above, so overwriting them is fine.
                    ASSERT_EQ(ComputeResidualSpreads(src.data(), w, pred.data(), w, n, blockSums, sads), PRIM_OK);
                    const std::vector<uint16_t> spreads =
                        ReferenceSpreads(n, src.data(), w, pred.data(), w, sums.dc.data());
                    EXPECT_TRUE(std::equal(spreads.begin(), spreads.end(), sads));
                }
                // The 4x4 routine returns no sums and takes its output step in bytes, here 8 for
                // packed rows, so it is checked apart from the two split routines.
                if (n == 1) {
                    ASSERT_EQ(ComputeResidual4x4(src.data(), 4, pred.data(), 4, res, 8, 0, 0, 0, 0), PRIM_OK);
                    EXPECT_TRUE(std::equal(e.residual.begin(), e.residual.end(), res));
                    continue;
                }
                const SplitOp op = n == 2 ? ComputeChromaResidual8x8 : ComputeLumaResidual16x16;
                ASSERT_EQ(op(src.data(), w, pred.data(), w, sums, res), PRIM_OK);
                EXPECT_TRUE(std::equal(e.residual.begin(), e.residual.end(), res));
                EXPECT_TRUE(std::equal(e.dc.begin(), e.dc.end(), sums));
                // Without a residual pointer the routine must still read only the stated area and
                // give the same sums.
                ASSERT_EQ(op(src.data(), w, pred.data(), w, sums, nullptr), PRIM_OK);
                EXPECT_TRUE(std::equal(e.dc.begin(), e.dc.end(), sums));
            }
        }
    });
}

// Passes one null pointer at a time, so that each check is exercised by itself, and confirms
// afterwards that the outputs kept their filler.
TEST(Residual, NullPointersGiveNullPointerAndWriteNothing) {
    std::vector<uint8_t> block(256, 3);
    const uint8_t* p = block.data();
    ForEachSlot([&](CpuDispatchSlot) {
        std::vector<int16_t> residual(256, kUntouched), dc(16, kUntouched);
        EXPECT_EQ(ComputeResidual4x4(nullptr, 16, p, 16, residual.data(), 8, 0, 0, 0, 0), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeResidual4x4(p, 16, nullptr, 16, residual.data(), 8, 0, 0, 0, 0), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeResidual4x4(p, 16, p, 16, nullptr, 8, 0, 0, 0, 0), PRIM_ERR_NULL_POINTER);
        // The residual may be null for these two routines, as ExpectSplit relies on, but the sums
        // may not.
        for (SplitOp op : {ComputeChromaResidual8x8, ComputeLumaResidual16x16}) {
            EXPECT_EQ(op(nullptr, 16, p, 16, dc.data(), residual.data()), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(op(p, 16, nullptr, 16, dc.data(), residual.data()), PRIM_ERR_NULL_POINTER);
            EXPECT_EQ(op(p, 16, p, 16, nullptr, residual.data()), PRIM_ERR_NULL_POINTER);  // residual given
        }
        for (int16_t v : residual) EXPECT_EQ(v, kUntouched);
        for (int16_t v : dc) EXPECT_EQ(v, kUntouched);
        std::vector<uint16_t> sads(16, 7);
        EXPECT_EQ(ComputeResidualSads(nullptr, 16, p, 16, 4, sads.data(), dc.data()), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeResidualSads(p, 16, nullptr, 16, 4, sads.data(), dc.data()), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeResidualSads(p, 16, p, 16, 4, nullptr, dc.data()), PRIM_ERR_NULL_POINTER);
        // Tries counts on both sides of the two accepted values, 2 and 4, with valid pointers, so
        // that the count alone causes the error.
        for (int32_t blocks : {0, 1, 3, 8})
            EXPECT_EQ(ComputeResidualSads(p, 16, p, 16, blocks, sads.data(), dc.data()), PRIM_ERR_OUT_OF_RANGE);
        for (uint16_t v : sads) EXPECT_EQ(v, 7);
        for (int16_t v : dc) EXPECT_EQ(v, kUntouched);
        // Unlike the absolute sums, the spreads need all four pointers: the block sums are an
        // input here and not an optional output.
        EXPECT_EQ(ComputeResidualSpreads(nullptr, 16, p, 16, 4, dc.data(), sads.data()), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeResidualSpreads(p, 16, nullptr, 16, 4, dc.data(), sads.data()), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeResidualSpreads(p, 16, p, 16, 4, nullptr, sads.data()), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ComputeResidualSpreads(p, 16, p, 16, 4, dc.data(), nullptr), PRIM_ERR_NULL_POINTER);
        for (int32_t blocks : {0, 1, 3, 8})
            EXPECT_EQ(ComputeResidualSpreads(p, 16, p, 16, blocks, dc.data(), sads.data()), PRIM_ERR_OUT_OF_RANGE);
        // The spreads calls were given sads as their output, so the 7s show that they wrote
        // nothing either.
        for (uint16_t v : sads) EXPECT_EQ(v, 7);
    });
}

// Compares addresses and runs no kernel, so it also covers slots this processor lacks. An entry
// placed in the wrong slot could still compute correct results, and the other tests would then not
// notice it.
TEST(Residual, SlotTablesHoldEachSlotsOwnEntries) {
    // The entries are listed in the order Generic, SSE, SSE2, SSE3 and looked up by slot number
    // below, so this order must follow the slot values. A new slot needs an entry in each of these
    // arrays.
    const ComputeResidual4x4Entry r4[] = {ComputeResidual4x4_Generic, ComputeResidual4x4_SSE, ComputeResidual4x4_SSE2,
                                          ComputeResidual4x4_SSE3};
    const ComputeChromaResidual8x8Entry r8[] = {ComputeChromaResidual8x8_Generic, ComputeChromaResidual8x8_SSE,
                                                ComputeChromaResidual8x8_SSE2, ComputeChromaResidual8x8_SSE3};
    const ComputeLumaResidual16x16Entry r16[] = {ComputeLumaResidual16x16_Generic, ComputeLumaResidual16x16_SSE,
                                                 ComputeLumaResidual16x16_SSE2, ComputeLumaResidual16x16_SSE3};
    const ComputeResidualSadsEntry sads[] = {ComputeResidualSads_Generic, ComputeResidualSads_SSE,
                                             ComputeResidualSads_SSE2, ComputeResidualSads_SSE3};
    const ComputeChromaResidualSadsEntry chromaSads[] = {ComputeChromaResidualSads_Generic, ComputeChromaResidualSads_SSE,
                                                         ComputeChromaResidualSads_SSE2, ComputeChromaResidualSads_SSE3};
    const ComputeResidualSpreadsEntry spreads[] = {ComputeResidualSpreads_Generic, ComputeResidualSpreads_SSE,
                                                   ComputeResidualSpreads_SSE2, ComputeResidualSpreads_SSE3};
    for (int slot = 0; slot < kCpuSlotCount; ++slot) {
        EXPECT_EQ(ComputeResidualSpreadsSlotTable[slot], spreads[slot]);
        EXPECT_EQ(ComputeResidualSadsSlotTable[slot], sads[slot]);
        EXPECT_EQ(ComputeChromaResidualSadsSlotTable[slot], chromaSads[slot]);
        EXPECT_EQ(ComputeResidual4x4SlotTable[slot], r4[slot]);
        EXPECT_EQ(ComputeChromaResidual8x8SlotTable[slot], r8[slot]);
        EXPECT_EQ(ComputeLumaResidual16x16SlotTable[slot], r16[slot]);
    }
}

}  // namespace
