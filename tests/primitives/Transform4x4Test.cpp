/*
 * Checks the 4x4 forward transform with quantisation, its run-of-blocks form, the dequantising
 * inverse that adds to a prediction, and the many-block DC add, mostly in each CPU slot through
 * ForEachSlot. ResidualBlocks supplies inputs whose expected levels come from ReferenceForward and
 * the transformref arithmetic; the run tests instead take the one-block Generic entry as their
 * model. The forward entries turn a residual into levels in place, and the inverse may write over
 * its levels too, so inputs are copied before a call. Outputs are preset to marks such as 99 or
 * 0xa5, which show both a result that was not written and a write where none belongs.
 */
#include "PrimitiveTestHarness.h"
#include "TransformReference.h"

#include "block/transform/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

using primtest::ForEachSlot;
using transformref::ScanPositions;

// Each table has two views: pos maps a raster position to its scan position and feeds the
// reference's mask, while bits is the form handed to the entries under test. Both must come from
// the same scan, or the expected masks would not match.
const ScanPositions kZigzag(ZigzagScan4x4), kField(FieldScan4x4);

// Residual blocks of the kinds that stress the transform: uniform, sparse,
// flat and the sign patterns of the basis functions at full amplitude.
std::vector<std::vector<int16_t>> ResidualBlocks(uint32_t seed) {
    // A fixed seed per caller keeps the blocks the same from run to run, so a failing case can be
    // repeated.
    std::mt19937 rng(seed);
    std::vector<std::vector<int16_t>> blocks;
    std::uniform_int_distribution<int> full(-255, 255), small(-12, 12), coin(0, 5);
    for (int n = 0; n < 24; ++n) {
        std::vector<int16_t> b(16);
        // n % 3 picks the kind: 0 gives samples over -255..255, 1 gives samples within -12..12,
        // where many levels quantise to 0, and 2 keeps about one sample in six and zeroes the
        // others.
        for (int16_t& v : b) v = static_cast<int16_t>(n % 3 == 0 ? full(rng) : n % 3 == 1 ? small(rng) : (coin(rng) ? 0 : full(rng)));
        blocks.push_back(b);
    }
    // The signs of the four forward core rows, without their magnitudes. Residuals that follow
    // these signs make all the products of one coefficient add up, which drives it as high as the
    // amplitude allows.
    static const int cf[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    for (int u = 0; u < 4; ++u)
        for (int v = 0; v < 4; ++v)
            for (int amplitude : {255, -255}) {
                std::vector<int16_t> b(16);
                // k >> 2 is the row and k & 3 the column. With u = 1, v = 0 and amplitude 255, the
                // upper two rows are 255 and the lower two -255; u = v = 0 gives a flat block,
                // which has a DC only.
                for (int k = 0; k < 16; ++k) b[k] = static_cast<int16_t>(amplitude * cf[u][k >> 2] * cf[v][k & 3]);
                blocks.push_back(b);
            }
    // The all-zero block covers a count of 0 and an empty mask. It brings the total to 24 + 32 + 1
    // = 57 blocks.
    blocks.push_back(std::vector<int16_t>(16, 0));
    return blocks;
}

// What one forward call should leave behind: levels in raster order, the signed count, and a mask
// with one bit per scan position, not per raster position.
struct ForwardResult {
    int16_t levels[16];
    int8_t numNonZero;
    uint16_t levelMask;
};

// Transforms in 32 bits, then quantises each coefficient with the factor of its QP remainder and
// position class, a shift of 15 + qp / 6, and a rounding offset of a third of a step for intra or
// a sixth for inter. Sixteen 2s at QP 0 give W[0] = 32: 32 * 13107 = 419424, plus 10922 and
// shifted by 15, is 13 for intra; plus 5461 it is 12 for inter.
ForwardResult ReferenceForward(const int16_t* residual, int qp, bool intra, const int16_t* scanPos) {
    int32_t w[16];
    transformref::Forward4x4(residual, w);
    ForwardResult r{};
    int count = 0;
    uint32_t mask = 0;
    for (int k = 0; k < 16; ++k) {
        const int c = transformref::ClassOf4x4(k >> 2, k & 3);
        const int32_t level = transformref::Quantise(w[k], QuantFactors4x4[qp % 6][c], 15 + qp / 6, intra ? 3 : 6);
        // INT32_MIN is the reference's mark for a level above the limit. Its cast to 16 bits would
        // be 0 and would pass for an ordinary empty level, so inputs must stay within the limit. A
        // fatal ASSERT cannot be used in a function that returns a value.
        EXPECT_NE(level, INT32_MIN);
        r.levels[k] = static_cast<int16_t>(level);
        if (level) {
            ++count;
            mask |= 1u << scanPos[k];
        }
    }
    // The sign tells whether the DC level is non-zero: -1 means a DC alone, -3 a DC and two
    // others, 2 two levels without a DC. A non-zero DC counts itself, so 0 can only mean that
    // there are no levels at all.
    r.numNonZero = static_cast<int8_t>(r.levels[0] ? -count : count);
    r.levelMask = static_cast<uint16_t>(mask);
    return r;
}

// The intra flag takes 7 besides 0 and 1: the reference turns it into a bool, so any non-zero flag
// has to round as intra does. Both scans run over the same residuals, and they may change the mask
// but neither the levels nor the count.
TEST(ForwardTransformQuant4x4, EverySlotMatchesTheReferenceForEveryQp) {
    const auto blocks = ResidualBlocks(11);
    ForEachSlot([&](CpuDispatchSlot) {
        for (const auto& residual : blocks)
            for (int qp = 0; qp <= 51; ++qp)
                for (uint8_t intra : {0, 1, 7})
                    for (const ScanPositions* scan : {&kZigzag, &kField}) {
                        const ForwardResult expected = ReferenceForward(residual.data(), qp, intra, scan->pos);
                        int16_t block[16];
                        // The call overwrites the residual with its levels, so each combination
                        // needs a fresh copy.
                        std::copy(residual.begin(), residual.end(), block);
                        int8_t nnz = 99;
                        uint16_t mask = 99;
                        ASSERT_EQ(ForwardTransformQuant4x4(block, qp, &nnz, intra, scan->bits, &mask), PRIM_OK);
                        ASSERT_TRUE(std::equal(block, block + 16, expected.levels)) << "qp " << qp;
                        ASSERT_EQ(nnz, expected.numNonZero);
                        ASSERT_EQ(mask, expected.levelMask);
                    }
    });
}

TEST(ForwardTransformQuant4x4, WorkedExamples) {
    struct Case {
        int16_t input[16];
        int qp;
        uint8_t intra;
        int16_t levels[16];
        int8_t numNonZero;
        uint16_t levelMask;
    };
    // Fixed results that do not lean on the reference. In the last case the row 10, 0, 0, -10 is
    // antisymmetric, so the even columns vanish, the DC among them, and the count stays positive
    // at 8. The levels at raster 1, 3, 5, 7, 9, 11, 13, 15 have zigzag positions 1, 6, 4, 12, 8,
    // 13, 10, 15, and those bits make 0xB552.
    const Case cases[] = {
        {{0}, 30, 1, {0}, 0, 0},
        {{0}, 30, 0, {0}, 0, 0},
        {{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}, 0, 1, {1632}, -1, 1},
        {{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 0, 1, {13}, -1, 1},
        {{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 0, 0, {12}, -1, 1},
        {{10, 0, 0, -10}, 10, 1, {0, 3, 0, 1, 0, 4, 0, 2, 0, 3, 0, 1, 0, 2, 0, 1}, 8, 0xB552},
    };
    ForEachSlot([&](CpuDispatchSlot) {
        for (const Case& c : cases) {
            int16_t block[16];
            std::copy(c.input, c.input + 16, block);
            int8_t nnz = 99;
            uint16_t mask = 99;
            ASSERT_EQ(ForwardTransformQuant4x4(block, c.qp, &nnz, c.intra, kZigzag.bits, &mask), PRIM_OK);
            EXPECT_TRUE(std::equal(block, block + 16, c.levels));
            EXPECT_EQ(nnz, c.numNonZero);
            EXPECT_EQ(mask, c.levelMask);
        }
    });
}

TEST(ForwardTransformQuant4x4, BadArgumentsWriteNothingAndLevelsAbove2063Fail) {
    ForEachSlot([&](CpuDispatchSlot) {
        int16_t block[16] = {1, 2, 3};
        int8_t nnz = 5;
        uint16_t mask = 5;
        // The two values just outside 0..51. The residual must survive the refusal, so the check
        // of QP has to come before the in-place transform.
        for (int qp : {-1, 52}) {
            EXPECT_EQ(ForwardTransformQuant4x4(block, qp, &nnz, 1, kZigzag.bits, &mask), PRIM_ERR_OUT_OF_RANGE);
            EXPECT_EQ(block[0], 1);
            EXPECT_EQ(block[2], 3);
        }
        // QP 99 is out of range as well, so the expected status also fixes the order of the
        // checks: null pointers are reported ahead of a bad QP.
        EXPECT_EQ(ForwardTransformQuant4x4(nullptr, 99, &nnz, 1, kZigzag.bits, &mask), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ForwardTransformQuant4x4(block, 99, nullptr, 1, kZigzag.bits, &mask), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ForwardTransformQuant4x4(block, 99, &nnz, 1, nullptr, &mask), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ForwardTransformQuant4x4(block, 0, &nnz, 1, kZigzag.bits, nullptr), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(block[1], 2);
        EXPECT_EQ(nnz, 5);
        EXPECT_EQ(mask, 5);
        // Sixteen 323s: W[0] = 5168 gives 2067 at QP 0, 2064 needs (2064 << 15) / 13107.
        for (int16_t v : {323, -323}) {
            // Filled anew for each sign, since a call that overflows may already have replaced
            // part of the block.
            std::fill(block, block + 16, v);
            EXPECT_EQ(ForwardTransformQuant4x4(block, 0, &nnz, 1, kZigzag.bits, &mask), PRIM_ERR_LEVEL_OVERFLOW);
        }
        // The largest flat residual accepted at QP 0: one more per sample moves W[0] by 16 and the
        // level by about 6, from 2061 to 2067, which jumps over the limit of 2063.
        std::fill(block, block + 16, 322);  // W[0] = 5152: level 2061
        EXPECT_EQ(ForwardTransformQuant4x4(block, 0, &nnz, 1, kZigzag.bits, &mask), PRIM_OK);
        EXPECT_EQ(block[0], 2061);
    });
}

// The Generic quantiser stops at the first level above 2063 in raster order:
// the levels before it are written, the transformed coefficients from it on
// stay, and the count and level mask are left alone.
TEST(ForwardTransformQuant4x4, GenericStopsAtTheFirstLevelAbove2063) {
    static const int kSigns[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    // Counts the overflows that come after at least one accepted level. Without such cases the
    // half-written block would never be exercised, as a stop at position 0 leaves only
    // coefficients.
    int stops = 0;
    for (int u = 0; u < 4; ++u)
        for (int v = 0; v < 4; ++v)
            for (int amplitude : {400, -400, 900, -900})
                for (int qp : {0, 3, 6}) {
                    int16_t residual[16];
                    for (int k = 0; k < 16; ++k)
                        residual[k] = static_cast<int16_t>(amplitude * kSigns[u][k >> 2] * kSigns[v][k & 3]);
                    // At amplitude 900 the largest coefficient is 900 * 6 * 6 = 32400, so the
                    // coefficients still fit the 16-bit block in which the quantiser leaves them.
                    int32_t w[16];
                    transformref::Forward4x4(residual, w);
                    int16_t expected[16];
                    // 16 stands for no overflow; otherwise it is the raster position of the first
                    // level beyond the limit.
                    int first = 16;
                    for (int k = 0; k < 16; ++k) {
                        const int32_t level = transformref::Quantise(
                            w[k], QuantFactors4x4[qp % 6][transformref::ClassOf4x4(k >> 2, k & 3)], 15 + qp / 6, 3);
                        if (level == INT32_MIN && first == 16) first = k;
                        // Positions ahead of the stop hold levels, and the rest hold raw
                        // coefficients, even where a later coefficient alone would have quantised
                        // within the limit.
                        expected[k] = static_cast<int16_t>(k < first ? level : w[k]);
                    }
                    int16_t block[16];
                    std::copy(residual, residual + 16, block);
                    int8_t nnz = 99;
                    uint16_t mask = 99;
                    // Calls the Generic entry directly, not the selected slot: the state of a
                    // block after an overflow is fixed here for Generic alone. The run test lets
                    // the other slots leave a partial result of their own.
                    const PrimStatus status = ForwardTransformQuant4x4_Generic(block, qp, &nnz, 1, kZigzag.bits, &mask);
                    SCOPED_TRACE(testing::Message() << "pattern " << u << v << " amplitude " << amplitude << " qp " << qp);
                    if (first == 16) {
                        EXPECT_EQ(status, PRIM_OK);
                        continue;
                    }
                    // The flat pattern has its only coefficient at position 0, so its overflows
                    // add nothing here; the other patterns have a zero DC and can stop only later.
                    stops += first > 0;
                    EXPECT_EQ(status, PRIM_ERR_LEVEL_OVERFLOW);
                    EXPECT_TRUE(std::equal(block, block + 16, expected));
                    EXPECT_EQ(nnz, 99);
                    EXPECT_EQ(mask, 99);
                }
    EXPECT_GT(stops, 0);  // some stop past the first position
}

// Sixteen residuals of -2048 give a DC coefficient of -32768, whose
// magnitude 32768 has no 16-bit signed form: the Generic quantiser takes it
// whole. (No residual of the encoder comes near; the SIMD slots' signed
// 16-bit multiplies take it as -32768 and give other levels.)
TEST(ForwardTransformQuant4x4, GenericQuantisesADcOfMinus32768ByItsMagnitude) {
    int16_t residual[16];
    std::fill(residual, residual + 16, static_cast<int16_t>(-2048));
    // High QPs keep this DC below the level limit. At QP 48 the shift is 15 + 8 = 23, so 32768 *
    // 13107 comes to 51.2 steps, and with the third for intra the level is -51. At QP 0 the same
    // DC would be far above 2063.
    for (int qp : {45, 48, 51}) {
        const ForwardResult expected = ReferenceForward(residual, qp, true, kZigzag.pos);
        int16_t block[16];
        std::copy(residual, residual + 16, block);
        int8_t nnz = 99;
        uint16_t mask = 99;
        ASSERT_EQ(ForwardTransformQuant4x4_Generic(block, qp, &nnz, 1, kZigzag.bits, &mask), PRIM_OK) << "qp " << qp;
        EXPECT_TRUE(std::equal(block, block + 16, expected.levels)) << "qp " << qp;
        EXPECT_EQ(nnz, expected.numNonZero);
        EXPECT_EQ(mask, expected.levelMask);
    }
}

// Runs of blocks, paired by the 128-bit slots: every slot gives, block by
// block, what the Generic one-block entry gives, also when one block of a
// pair overflows (that block is then left as this slot's one-block entry
// leaves it, with its entries untouched) and for an odd last block.
TEST(ForwardTransformQuant4x4Blocks, EveryBlockAsTheOneBlockEntryGivesIt) {
    // The last three blocks are added by hand: 322 passes at QP 0, while 323 and -323 overflow.
    // The indices overflowA and overflowB are taken from the end of the pool, so anything added
    // after these must shift them.
    auto pool = ResidualBlocks(31);
    pool.push_back(std::vector<int16_t>(16, 322));   // level 2061 at QP 0
    pool.push_back(std::vector<int16_t>(16, 323));   // 2067: overflows at QP 0
    pool.push_back(std::vector<int16_t>(16, -323));
    std::mt19937 rng(7);
    // One call of the run form. Blocks are named by index, so the same one may occur several times
    // in a run, and scan points at one of the two file-wide tables.
    struct Run {
        int32_t qp;
        uint8_t intra;
        const ScanPositions* scan;
        std::vector<int> picks;  // indices into pool
    };
    std::vector<Run> runs;
    // With 57 residual blocks and three more, the pool has 60 entries: overflowA is 58, the 323s,
    // and overflowB is 59, the -323s.
    const int overflowA = static_cast<int>(pool.size()) - 2, overflowB = overflowA + 1;
    for (int qp : {0, 1, 5, 6, 17, 26, 38, 51})
        for (uint8_t intra : {0, 1})
            for (const ScanPositions* scan : {&kZigzag, &kField})
                for (int count : {0, 1, 2, 3, 4, 5, 16}) {
                    Run run{qp, intra, scan, {}};
                    // Random picks put blocks of different kinds side by side and may also draw
                    // the overflowing ones at a low QP. The expected status is therefore worked
                    // out per run and not assumed to be PRIM_OK.
                    for (int i = 0; i < count; ++i) run.picks.push_back(static_cast<int>(rng() % pool.size()));
                    runs.push_back(run);
                }
    // Overflow in the first, the second and both blocks of a pair, and alone.
    for (const std::vector<int>& picks : std::vector<std::vector<int>>{
             {overflowA, 0, 5, 7}, {3, overflowB, 9}, {overflowA, overflowB}, {1, 2, overflowA}})
        runs.push_back(Run{0, 1, &kZigzag, picks});

    ForEachSlot([&](CpuDispatchSlot) {
        for (const Run& run : runs) {
            const int count = static_cast<int>(run.picks.size());
            // One block and one entry more than the run needs. Whole vectors are compared later,
            // so a write past the last block shows up, for instance when an odd last block is
            // handled as a pair. With a count of 0 the spare elements also give the call non-null
            // pointers.
            std::vector<int16_t> blocks(16 * count + 16, 0x5a5a), expected(blocks);
            std::vector<int8_t> nnz(count + 1, 99), expectedNnz(nnz);
            std::vector<uint16_t> mask(count + 1, 99), expectedMask(mask);
            PrimStatus expectedStatus = PRIM_OK;
            for (int i = 0; i < count; ++i) {
                const std::vector<int16_t>& residual = pool[run.picks[i]];
                std::copy(residual.begin(), residual.end(), blocks.begin() + 16 * i);
                std::copy(residual.begin(), residual.end(), expected.begin() + 16 * i);
                const PrimStatus s =
                    primtest::CallOnAlignedStack(ForwardTransformQuant4x4_Generic, &expected[16 * i], run.qp,
                                                 &expectedNnz[i], run.intra, run.scan->bits, &expectedMask[i]);
                // The loop goes on after a failure, so the blocks behind an overflow are expected
                // to be finished as usual while the run as a whole reports the error.
                if (s != PRIM_OK) {
                    expectedStatus = s;
                    // The partial result is the slot's own.
                    std::copy(residual.begin(), residual.end(), expected.begin() + 16 * i);
                    // Scratch outputs for the slot's own one-block call. expectedNnz[i] and
                    // expectedMask[i] keep the 99 that the failed Generic call left, which is what
                    // the run form must leave too.
                    int8_t n = 99;
                    uint16_t l = 99;
                    ASSERT_EQ(ForwardTransformQuant4x4(&expected[16 * i], run.qp, &n, run.intra, run.scan->bits, &l),
                              PRIM_ERR_LEVEL_OVERFLOW);
                }
            }
            ASSERT_EQ(ForwardTransformQuant4x4Blocks(blocks.data(), count, run.qp, nnz.data(), run.intra,
                                                     run.scan->bits, mask.data()),
                      expectedStatus)
                << "qp " << run.qp << " count " << count;
            ASSERT_EQ(blocks, expected) << "qp " << run.qp << " count " << count;
            ASSERT_EQ(nnz, expectedNnz) << "qp " << run.qp << " count " << count;
            ASSERT_EQ(mask, expectedMask) << "qp " << run.qp << " count " << count;
        }
    });
}

// One residual in a corner gives a coefficient of 4x its size: pairs of such
// blocks, swept across the sizes where the last level turns 0, and the same
// with the residual spread over the block.
TEST(ForwardTransformQuant4x4Blocks, BlocksAroundTheLastNonZeroLevel) {
    ForEachSlot([&](CpuDispatchSlot) {
        for (int qp : {0, 5, 12, 26, 33, 44, 51})
            for (uint8_t intra : {0, 1}) {
                // All sizes and layouts of one QP go into a single run: 39 + 354 sizes in three
                // layouts are 1179 blocks, an odd number, so the last block has no partner. As
                // three layouts are taken two at a time, the two blocks of a pair differ in
                // layout.
                std::vector<int16_t> blocks, expected;
                // Steps of 1 below 40 and of 3 from there on: fine where low QPs have their
                // threshold, coarser up to the much larger residuals that high QPs need before a
                // level appears.
                for (int v = 1; v <= 1100; v += v < 40 ? 1 : 3)
                    for (int layout = 0; layout < 3; ++layout) {
                        int16_t b[16] = {};
                        if (layout == 0) b[0] = static_cast<int16_t>(v);
                        if (layout == 1) b[15] = static_cast<int16_t>(-v);
                        // Shares v out over the 16 samples with alternating signs: v = 20 gives
                        // the first four a magnitude of 2 and the other twelve 1, 20 in all. The
                        // signs cancel to a DC of 0 or 1, so the weight falls on the other
                        // coefficients.
                        if (layout == 2)
                            for (int k = 0; k < 16; ++k) b[k] = static_cast<int16_t>((k & 1 ? -1 : 1) * (v / 16 + (k < v % 16)));
                        blocks.insert(blocks.end(), b, b + 16);
                    }
                const int count = static_cast<int>(blocks.size() / 16);
                expected = blocks;
                std::vector<int8_t> nnz(count, 99), expectedNnz(count, 99);
                std::vector<uint16_t> mask(count, 99), expectedMask(count, 99);
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(primtest::CallOnAlignedStack(ForwardTransformQuant4x4_Generic, &expected[16 * i], qp,
                                                           &expectedNnz[i], intra, kZigzag.bits, &expectedMask[i]),
                              PRIM_OK);
                ASSERT_EQ(ForwardTransformQuant4x4Blocks(blocks.data(), count, qp, nnz.data(), intra, kZigzag.bits,
                                                         mask.data()),
                          PRIM_OK);
                ASSERT_EQ(blocks, expected) << "qp " << qp;
                ASSERT_EQ(nnz, expectedNnz) << "qp " << qp;
                ASSERT_EQ(mask, expectedMask) << "qp " << qp;
            }
    });
}

// The residual m * c_i^T c_j (c_i row i of the forward core) transforms to
// the one coefficient m * |c_i|^2 * |c_j|^2 at row i, column j.
std::vector<int16_t> OneCoefficientResidual(int i, int j, int m) {
    // The rows are orthogonal, which is why the other 15 coefficients are exactly 0. Their squared
    // lengths are 4, 10, 4, 10, so one unit of m is worth 16 at (0, 0), 40 at (0, 1) and 100 at
    // (1, 1).
    static const int c[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
    std::vector<int16_t> b(16);
    for (int k = 0; k < 16; ++k) b[k] = static_cast<int16_t>(m * c[i][k >> 2] * c[j][k & 3]);
    return b;
}

// Takes the block by value because the forward call overwrites it. If that call failed, n would
// stay 99 and the answer would be false, so the search for the limits still ends.
bool QuantisesToNothing(std::vector<int16_t> block, int qp, uint8_t intra) {
    int8_t n = 99;
    uint16_t mask = 99;
    EXPECT_EQ(ForwardTransformQuant4x4_Generic(block.data(), qp, &n, intra, kZigzag.bits, &mask), PRIM_OK);
    return n == 0;
}

// Pairs whose coefficients sit at every position's own zero limit, or one
// step of that position above it, alone or beside the limits of others: a
// pair goes without levels exactly when each of its coefficients is at most
// its own position's limit, in every slot.
TEST(ForwardTransformQuant4x4Blocks, PairsAtEachPositionsZeroLimit) {
    struct Case {
        int qp;
        uint8_t intra;
        std::vector<int16_t> blocks;
    };
    std::vector<Case> cases;
    for (int qp : {0, 4, 11, 18, 26, 33, 40, 47, 51})
        for (uint8_t intra : {0, 1}) {
            // at[k]: the largest m whose one coefficient at raster position k quantises to nothing.
            int at[16];
            // Finds the limits by trial through the Generic entry, one unit of m at a time, so no
            // threshold formula is repeated here. For the DC at QP 18, m = 1 gives 16 * 13107 =
            // 209712. Intra adds 87381 and passes 2^18 = 262144, so at[0] is 0; inter adds 43690
            // and does not, while m = 2 does, so at[0] is 1.
            for (int k = 0; k < 16; ++k) {
                at[k] = 0;
                while (QuantisesToNothing(OneCoefficientResidual(k >> 2, k & 3, at[k] + 1), qp, intra)) ++at[k];
            }
            Case c{qp, intra, {}};
            // Appends exactly two blocks at a time. This keeps each intended pair at an even block
            // index, where the run form's pairing from the start takes the two together; a single
            // block added in between would shift all later pairs.
            auto add = [&](const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
                c.blocks.insert(c.blocks.end(), a.begin(), a.end());
                c.blocks.insert(c.blocks.end(), b.begin(), b.end());
            };
            for (int k = 0; k < 16; ++k) {
                // 15 - k is the position mirrored in both directions and is never k itself. It
                // swaps even and odd rows and columns, so a place with both even is set beside one
                // with both odd, whose unit of m is worth a different amount.
                const int i = k >> 2, j = k & 3, other = 15 - k;
                const std::vector<int16_t> limit = OneCoefficientResidual(i, j, at[k]);
                const std::vector<int16_t> above = OneCoefficientResidual(i, j, at[k] + 1);
                const std::vector<int16_t> below = OneCoefficientResidual(i, j, -at[k] - 1);
                std::vector<int16_t> both = OneCoefficientResidual(other >> 2, other & 3, at[other]);
                // The transform is linear, so the sum of the two residuals has both coefficients,
                // each exactly at its own limit. A slot that tested all positions against one
                // common limit would go wrong here.
                for (int x = 0; x < 16; ++x) both[x] = static_cast<int16_t>(both[x] + limit[x]);
                // In turn: no level in either block, a level in the second only, a negative level
                // in the first only, two coefficients at their limits in both blocks, and those
                // beside a block with a level. A pair may be dropped as a whole just in the first
                // and fourth.
                add(limit, limit);
                add(limit, above);
                add(below, limit);
                add(both, both);
                add(both, above);
            }
            cases.push_back(c);
        }
    ForEachSlot([&](CpuDispatchSlot) {
        for (const Case& c : cases) {
            std::vector<int16_t> blocks = c.blocks, expected = c.blocks;
            const int count = static_cast<int>(blocks.size() / 16);
            std::vector<int8_t> nnz(count, 99), expectedNnz(count, 99);
            std::vector<uint16_t> mask(count, 99), expectedMask(count, 99);
            for (int b = 0; b < count; ++b)
                ASSERT_EQ(primtest::CallOnAlignedStack(ForwardTransformQuant4x4_Generic, &expected[16 * b], c.qp,
                                                       &expectedNnz[b], c.intra, kZigzag.bits, &expectedMask[b]),
                          PRIM_OK);
            ASSERT_EQ(ForwardTransformQuant4x4Blocks(blocks.data(), count, c.qp, nnz.data(), c.intra, kZigzag.bits,
                                                     mask.data()),
                      PRIM_OK);
            ASSERT_EQ(nnz, expectedNnz) << "qp " << c.qp << " intra " << int{c.intra};
            ASSERT_EQ(blocks, expected) << "qp " << c.qp << " intra " << int{c.intra};
            ASSERT_EQ(mask, expectedMask) << "qp " << c.qp << " intra " << int{c.intra};
        }
    });
}

TEST(ForwardTransformQuant4x4Blocks, BadArgumentsWriteNothing) {
    ForEachSlot([&](CpuDispatchSlot) {
        int16_t blocks[32] = {1, 2, 3};
        int8_t nnz[2] = {5, 5};
        uint16_t mask[2] = {5, 5};
        // One fault per call here, so these cases fix the status for each bad argument but not
        // which is reported first when several are wrong.
        EXPECT_EQ(ForwardTransformQuant4x4Blocks(blocks, 2, 52, nnz, 1, kZigzag.bits, mask), PRIM_ERR_OUT_OF_RANGE);
        EXPECT_EQ(ForwardTransformQuant4x4Blocks(blocks, -1, 26, nnz, 1, kZigzag.bits, mask), PRIM_ERR_OUT_OF_RANGE);
        EXPECT_EQ(ForwardTransformQuant4x4Blocks(nullptr, 2, 26, nnz, 1, kZigzag.bits, mask), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ForwardTransformQuant4x4Blocks(blocks, 2, 26, nullptr, 1, kZigzag.bits, mask), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ForwardTransformQuant4x4Blocks(blocks, 2, 26, nnz, 1, nullptr, mask), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ForwardTransformQuant4x4Blocks(blocks, 2, 26, nnz, 1, kZigzag.bits, nullptr), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(blocks[2], 3);
        EXPECT_EQ(nnz[0], 5);
        EXPECT_EQ(mask[1], 5);
    });
}

// Reconstruction as the macroblock engine drives it: levels of the forward
// path, hasAc from the count, over random predictions.
TEST(DequantInverseTransformAdd4x4, EverySlotMatchesTheReferenceForEveryQp) {
    const auto blocks = ResidualBlocks(23);
    std::mt19937 rng(5);
    ForEachSlot([&](CpuDispatchSlot) {
        for (const auto& residual : blocks)
            for (int qp = 0; qp <= 51; ++qp)
                for (int withDc = 0; withDc < 2; ++withDc) {
                    const ForwardResult fwd = ReferenceForward(residual.data(), qp, true, kZigzag.pos);
                    // With neither levels nor a given DC there is nothing to reconstruct, so this
                    // combination is left out.
                    if (fwd.numNonZero == 0 && !withDc) continue;
                    // The strides differ, 16 and 24, so a slot that mixes them up fails. Columns 4
                    // to 23 of dst must still hold 0xa5 afterwards.
                    uint8_t pred[4 * 16], dst[4 * 24];
                    primtest::FillRandom(pred, sizeof pred, static_cast<uint32_t>(rng()));
                    std::memset(dst, 0xa5, sizeof dst);
                    int16_t coeffs[16];
                    std::copy(fwd.levels, fwd.levels + 16, coeffs);
                    // A scaled DC as the DC dequantisers leave it.
                    const int16_t dc = static_cast<int16_t>(static_cast<int>(rng() % 8001) - 4000);
                    // A count of -1 is a DC level alone, so only other non-zero counts mean AC
                    // levels. When a DC is given as well, that lone level is superseded and the
                    // block goes down the DC-only path.
                    const int32_t hasAc = fwd.numNonZero != 0 && fwd.numNonZero != -1;
                    bool inRange = true;
                    int32_t r[16];
                    transformref::Inverse4x4(coeffs, qp, withDc, r, &inRange);
                    if (withDc && !hasAc) {
                        // A DC alone gives the same residual for all 16 samples, with an
                        // arithmetic shift that rounds down: 320 gives 352 >> 6 = 5, and -640
                        // gives -608 >> 6 = -10.
                        for (int32_t& v : r) v = (dc + 32) >> 6;
                    } else if (withDc) {
                        int16_t c2[16];
                        std::copy(coeffs, coeffs + 16, c2);
                        // The given DC is scaled already, so it takes the place of the level at 0
                        // and the true argument keeps the reference from scaling it again.
                        c2[0] = dc;
                        transformref::Inverse4x4(c2, qp, true, r, &inRange);
                    }
                    ASSERT_TRUE(inRange) << "qp " << qp;
                    ASSERT_EQ(DequantInverseTransformAdd4x4(pred, coeffs, withDc ? &dc : nullptr, dst, 16, 24, qp, hasAc),
                              PRIM_OK);
                    for (int y = 0; y < 4; ++y)
                        for (int x = 0; x < 24; ++x) {
                            const uint8_t expected =
                                x < 4 ? transformref::Clip1(pred[16 * y + x] + r[4 * y + x]) : uint8_t{0xa5};
                            ASSERT_EQ(dst[24 * y + x], expected) << "qp " << qp << " y " << y << " x " << x;
                        }
                    // With AC levels the call leaves the residual in coeffs, where a caller can
                    // read it; on the DC-only path it leaves the levels as they were.
                    if (hasAc)
                        for (int k = 0; k < 16; ++k) ASSERT_EQ(coeffs[k], r[k]);
                    else
                        ASSERT_TRUE(std::equal(coeffs, coeffs + 16, fwd.levels));
                }
    });
}

// Far outside what the forward path gives, the lanes saturate: the 128-bit
// slots' reconstruction must saturate exactly as the SSE slot's 64-bit one,
// residual and samples, so every slot keeps writing the same streams.
TEST(DequantInverseTransformAdd4x4, WideSlotsSaturateAsTheSseSlot) {
    // The SSE slot is the model and the other two are compared with it, so the test means
    // something only where all three can run.
    for (CpuDispatchSlot slot : {CPU_SLOT_SSE, CPU_SLOT_SSE2, CPU_SLOT_SSE3})
        if (!primtest::SlotRunsOnThisProcessor(slot)) GTEST_SKIP() << "the processor lacks " << primtest::SlotName(slot);
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> anyLevel(-32768, 32767), level(-2063, 2063), pick(0, 3);
    for (int round = 0; round < 400; ++round) {
        // QP repeats after 52 rounds, hasAc is 0 in one round of 7, and a DC is given in one of 3.
        // The periods share no factor, so the combinations keep changing.
        const int32_t qp = round % 52, hasAc = round % 7 != 0;
        int16_t levels[16];
        for (int16_t& v : levels) {
            const int kind = pick(rng);
            // A quarter each of zeros, levels the quantiser can give, arbitrary 16-bit values and
            // the two extremes. The mixture lets some lanes saturate beside others that do not.
            v = static_cast<int16_t>(kind == 0 ? 0 : kind == 1 ? level(rng) : kind == 2 ? anyLevel(rng) : (rng() & 1 ? 32767 : -32768));
        }
        const int16_t dc = static_cast<int16_t>(anyLevel(rng));
        const bool withDc = round % 3 == 0;
        uint8_t pred[4 * 16];
        primtest::FillRandom(pred, sizeof pred, static_cast<uint32_t>(rng()));
        uint8_t expected[4 * 8] = {}, got[4 * 8] = {};
        int16_t expectedCoeffs[16], gotCoeffs[16];
        std::copy(levels, levels + 16, expectedCoeffs);
        {
            // The selection lasts for this inner block only; the slots under test are selected
            // afterwards, each in its own scope.
            primtest::ScopedSlot sse(CPU_SLOT_SSE);
            ASSERT_EQ(DequantInverseTransformAdd4x4(pred, expectedCoeffs, withDc ? &dc : nullptr, expected, 16, 8, qp, hasAc),
                      PRIM_OK);
        }
        for (CpuDispatchSlot slot : {CPU_SLOT_SSE2, CPU_SLOT_SSE3}) {
            SCOPED_TRACE(primtest::SlotName(slot));
            std::copy(levels, levels + 16, gotCoeffs);
            std::memset(got, 0, sizeof got);
            primtest::ScopedSlot selected(slot);
            ASSERT_EQ(DequantInverseTransformAdd4x4(pred, gotCoeffs, withDc ? &dc : nullptr, got, 16, 8, qp, hasAc),
                      PRIM_OK);
            ASSERT_TRUE(std::equal(got, got + sizeof got, expected)) << "round " << round;
            ASSERT_TRUE(std::equal(gotCoeffs, gotCoeffs + 16, expectedCoeffs)) << "round " << round;
        }
    }
}

// Every slot's many-block DC form gives the samples of its own one-block
// reconstruction without AC levels, DCs of any value; in range (as the DC
// dequantisers leave them) every slot gives Generic's.
TEST(AddBlockDcs, EverySlotGivesItsOwnDcOnlyReconstruction) {
    std::mt19937 rng(53);
    std::uniform_int_distribution<int> any(-32768, 32767), inRange(-20000, 20000), pick(0, 4);
    // blocks is the number of 4x4 blocks along one side, 2 or 4, so there are 4 or 16 DCs in
    // raster order of the blocks. extreme marks DCs beyond the usual range, for which agreement
    // with Generic is not required.
    struct Case {
        int blocks;
        std::vector<int16_t> dcs;
        std::vector<uint8_t> pred;
        bool extreme;
    };
    std::vector<Case> cases;
    for (int n = 0; n < 120; ++n) {
        Case c;
        c.blocks = n % 2 ? 4 : 2;
        c.extreme = n % 3 == 0;
        c.pred.resize(24 * 16);
        primtest::FillRandom(c.pred.data(), c.pred.size(), static_cast<uint32_t>(rng()));
        for (int b = 0; b < c.blocks * c.blocks; ++b) {
            const int kind = pick(rng);
            // Besides zeros, ordinary cases shift by twice the kind, from about -5000..5000 for
            // kind 1 down to -79..78 for kind 4, so small and large DCs meet in one call. Extreme
            // cases use the full 16-bit range and its two ends.
            c.dcs.push_back(static_cast<int16_t>(kind == 0 ? 0
                                                 : !c.extreme ? inRange(rng) >> (kind * 2)
                                                 : kind == 4 ? (rng() & 1 ? 32767 : -32768)
                                                             : any(rng)));
        }
        cases.push_back(c);
    }
    std::vector<std::vector<uint8_t>> generic;
    {
        // Generic's results are collected first, in the order of cases, so that each slot can look
        // them up by index.
        primtest::ScopedSlot selected(CPU_SLOT_GENERIC);
        for (const Case& c : cases) {
            std::vector<uint8_t> dst(20 * 16, 0xa5);
            ASSERT_EQ(AddBlockDcs(c.pred.data(), 24, c.dcs.data(), dst.data(), 20, c.blocks), PRIM_OK);
            generic.push_back(dst);
        }
    }
    ForEachSlot([&](CpuDispatchSlot) {
        for (size_t n = 0; n < cases.size(); ++n) {
            const Case& c = cases[n];
            std::vector<uint8_t> dst(20 * 16, 0xa5), expected(20 * 16, 0xa5);
            for (int b = 0; b < c.blocks * c.blocks; ++b) {
                // Block b sits at column b % blocks and row b / blocks. For b = 5 with 4 across,
                // both offsets are 4 samples: 4 * 24 + 4 = 100 into pred and 4 * 20 + 4 = 84 into
                // dst.
                const int offsetX = 4 * (b % c.blocks), offsetY = 4 * (b / c.blocks);
                // coeffs may be null as hasAc is 0. QP 26 is just a valid value: a given DC is not
                // scaled, so QP has no effect on the samples.
                ASSERT_EQ(DequantInverseTransformAdd4x4(c.pred.data() + offsetY * 24 + offsetX, nullptr, &c.dcs[b],
                                                        expected.data() + offsetY * 20 + offsetX, 24, 20, 26, 0),
                          PRIM_OK);
            }
            ASSERT_EQ(AddBlockDcs(c.pred.data(), 24, c.dcs.data(), dst.data(), 20, c.blocks), PRIM_OK);
            ASSERT_EQ(dst, expected) << "case " << n;  // the samples outside the blocks untouched too
            if (!c.extreme) {
                ASSERT_EQ(dst, generic[n]) << "case " << n;
            }
        }
        uint8_t pred[64] = {}, dst[64];
        std::fill(dst, dst + 64, 0xa5);
        // A DC of 640 over a zero prediction would write 10s, so a refused call that still wrote
        // would be seen against the 0xa5 fill.
        const int16_t dcs[16] = {640};
        EXPECT_EQ(AddBlockDcs(pred, 8, dcs, dst, 8, 3), PRIM_ERR_OUT_OF_RANGE);
        EXPECT_EQ(AddBlockDcs(nullptr, 8, dcs, dst, 8, 2), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(AddBlockDcs(pred, 8, nullptr, dst, 8, 2), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(AddBlockDcs(pred, 8, dcs, nullptr, 8, 2), PRIM_ERR_NULL_POINTER);
        for (uint8_t v : dst) EXPECT_EQ(v, 0xa5);
    });
}

TEST(DequantInverseTransformAdd4x4, WorkedExamples) {
    ForEachSlot([&](CpuDispatchSlot) {
        uint8_t pred[16 * 4], dst[16];
        std::fill(pred, pred + sizeof pred, 128);
        // Level 1 scales to 10 at QP 0, to 16 << 4 = 256 at QP 28 and to 14 << 8 = 3584 at QP 51;
        // adding 32 and shifting by 6 gives 0, 4 and 56. At QP 0 a single DC level is thus too
        // small to change a sample.
        for (auto [qp, r] : {std::pair{0, 0}, {28, 4}, {51, 56}}) {
            int16_t coeffs[16] = {1};
            ASSERT_EQ(DequantInverseTransformAdd4x4(pred, coeffs, nullptr, dst, 16, 4, qp, 0), PRIM_OK);
            for (uint8_t v : dst) EXPECT_EQ(v, 128 + r);
            EXPECT_EQ(coeffs[0], 1);
        }
        // The levels of the forward example at QP 10. They come back as 9, 1, -1, -9 for the first
        // row in place of 10, 0, 0, -10: the difference is the quantisation loss, and it reaches
        // into the last row too.
        int16_t coeffs[16] = {0, 3, 0, 1, 0, 4, 0, 2, 0, 3, 0, 1, 0, 2, 0, 1};
        ASSERT_EQ(DequantInverseTransformAdd4x4(pred, coeffs, nullptr, dst, 16, 4, 10, 1), PRIM_OK);
        const int16_t residual[16] = {9, 1, -1, -9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, -1, 1};
        const uint8_t out[16] = {137, 129, 127, 119, 128, 128, 128, 128, 128, 128, 128, 128, 128, 129, 127, 129};
        EXPECT_TRUE(std::equal(coeffs, coeffs + 16, residual));
        EXPECT_TRUE(std::equal(dst, dst + 16, out));
        // The given DC replaces coeffs[0] unscaled; without AC coeffs may be null.
        int16_t withDc[16] = {77};
        const int16_t dc = 64 * 5;
        ASSERT_EQ(DequantInverseTransformAdd4x4(pred, withDc, &dc, dst, 16, 4, 20, 1), PRIM_OK);
        for (uint8_t v : dst) EXPECT_EQ(v, 133);
        ASSERT_EQ(DequantInverseTransformAdd4x4(pred, nullptr, &dc, dst, 16, 4, 20, 0), PRIM_OK);
        for (uint8_t v : dst) EXPECT_EQ(v, 133);
        // Clipping both ways.
        const int16_t up = 20 * 64, down = -10 * 64;
        std::fill(pred, pred + 16, 250);
        ASSERT_EQ(DequantInverseTransformAdd4x4(pred, nullptr, &up, dst, 4, 4, 0, 0), PRIM_OK);
        for (uint8_t v : dst) EXPECT_EQ(v, 255);
        std::fill(pred, pred + 16, 3);
        ASSERT_EQ(DequantInverseTransformAdd4x4(pred, nullptr, &down, dst, 4, 4, 0, 0), PRIM_OK);
        for (uint8_t v : dst) EXPECT_EQ(v, 0);
    });
}

TEST(DequantInverseTransformAdd4x4, InPlaceGivesTheSameSamples) {
    ForEachSlot([&](CpuDispatchSlot) {
        const int16_t levels[16] = {4, -3, 0, 1, 2, 0, 0, -1, 0, 1, 0, 0, 0, 0, 0, 0};
        uint8_t pred[4 * 32], dst[4 * 32];
        primtest::FillRandom(pred, sizeof pred, 9);
        // Two copies of the levels, since the first call replaces its own with the residual.
        int16_t a[16], b[16];
        std::copy(levels, levels + 16, a);
        std::copy(levels, levels + 16, b);
        // The separate output has to come first: the second call writes over pred, which both
        // calls need as it was.
        ASSERT_EQ(DequantInverseTransformAdd4x4(pred, a, nullptr, dst, 32, 32, 26, 1), PRIM_OK);
        ASSERT_EQ(DequantInverseTransformAdd4x4(pred, b, nullptr, pred, 32, 32, 26, 1), PRIM_OK);
        for (int y = 0; y < 4; ++y) EXPECT_TRUE(std::equal(dst + 32 * y, dst + 32 * y + 4, pred + 32 * y));
    });
}

TEST(DequantInverseTransformAdd4x4, BadArgumentsWriteNothing) {
    ForEachSlot([&](CpuDispatchSlot) {
        uint8_t pred[16] = {}, dst[16];
        std::fill(dst, dst + 16, 0xa5);
        int16_t coeffs[16] = {3, 1};
        const int16_t dc = 100;
        EXPECT_EQ(DequantInverseTransformAdd4x4(pred, coeffs, nullptr, dst, 4, 4, 52, 1), PRIM_ERR_OUT_OF_RANGE);
        EXPECT_EQ(DequantInverseTransformAdd4x4(pred, coeffs, nullptr, dst, 4, 4, -1, 1), PRIM_ERR_OUT_OF_RANGE);
        // QP 52 is wrong here too, so a null pointer is reported before a QP out of range, as in
        // the forward entry.
        EXPECT_EQ(DequantInverseTransformAdd4x4(pred, coeffs, nullptr, nullptr, 4, 4, 52, 1), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(DequantInverseTransformAdd4x4(nullptr, coeffs, nullptr, dst, 4, 4, 10, 1), PRIM_ERR_NULL_POINTER);
        // hasAc is 0, yet coeffs is still required: without a given DC, the DC level has to be
        // read from it.
        EXPECT_EQ(DequantInverseTransformAdd4x4(pred, nullptr, nullptr, dst, 4, 4, 10, 0), PRIM_ERR_NULL_POINTER);
        // Levels besides the DC need coeffs in every slot.
        EXPECT_EQ(DequantInverseTransformAdd4x4(pred, nullptr, &dc, dst, 4, 4, 10, 1), PRIM_ERR_NULL_POINTER);
        for (uint8_t v : dst) EXPECT_EQ(v, 0xa5);
        EXPECT_EQ(coeffs[0], 3);
        EXPECT_EQ(coeffs[1], 1);
    });
}

}  // namespace
