/*
 * Checks the luma and chroma DC transforms, their quantisers and dequantisers, and the quick
 * bounds that predict an all-zero result from absolute sums. The evidence comes in three kinds:
 * 32-bit reference arithmetic written out in the tests, fixed worked numbers, and the output of
 * one dispatch slot compared with that of another. DcArrays and Hadamard4x4 supply the luma inputs
 * and reference, and kZigzag supplies the scan bits both to the primitives and to the expected
 * masks. The bounds tests run the real quantisers on whatever a bound passes, and most then build
 * an input just past the limit. Fixed seeds keep the random inputs repeatable.
 */
#include "PrimitiveTestHarness.h"
#include "TransformReference.h"

#include "block/transform/Transform.h"
#include "block/transform/Transform4x4ZeroBlocks.h"
#include "block/transform/TransformChroma.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using primtest::ForEachSlot;
using transformref::ScanPositions;

// The bits table is indexed by raster position and holds the mask bit of that coefficient's scan
// position, so the expected masks are built from the same table the primitives receive.
const ScanPositions kZigzag(ZigzagScan4x4);
// Symmetric, with orthogonal rows of squared length 4. An input shaped like the product of two
// rows therefore transforms to a single nonzero coefficient, which DcArrays uses to reach the
// extremes.
const int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};

// H D H in 32 bits.
void Hadamard4x4(const int16_t* d, int32_t* out) {
    // Row u of kH is applied down the columns and column v along the rows, giving coefficient 4 *
    // u + v with no scaling. Sixteen inputs of 4080 sum to 65280, which a 16-bit result could not
    // hold.
    for (int u = 0; u < 4; ++u)
        for (int v = 0; v < 4; ++v) {
            int32_t s = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) s += kH[u][i] * d[4 * i + j] * kH[j][v];
            out[4 * u + v] = s;
        }
}

// Gives 62 arrays: 30 random ones, alternating between small and full range, then 32 patterns,
// each putting all its energy in one coefficient with either sign. The magnitude 4080 is the sum
// of sixteen residuals of 255.
std::vector<std::vector<int16_t>> DcArrays(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> full(-4080, 4080), small(-100, 100);
    std::vector<std::vector<int16_t>> arrays;
    for (int n = 0; n < 30; ++n) {
        std::vector<int16_t> a(16);
        // Even n draws from -100 to 100, where many levels quantise to zero at higher QPs; odd n
        // draws from the full range, where low QPs can overflow.
        for (int16_t& v : a) v = static_cast<int16_t>(n % 2 ? full(rng) : small(rng));
        arrays.push_back(a);
    }
    for (int u = 0; u < 4; ++u)
        for (int v = 0; v < 4; ++v)
            for (int amplitude : {4080, -4080}) {
                std::vector<int16_t> a(16);
                // Row k >> 2 takes its sign from kH[u] and column k & 3 from kH[v]. With u = 1 and
                // v = 0 the top two rows are +4080 and the bottom two -4080, so coefficient 4
                // becomes 16 * 4080 = 65280 and the rest 0. Halved, that is 32640, still inside 16
                // bits.
                for (int k = 0; k < 16; ++k) a[k] = static_cast<int16_t>(amplitude * kH[u][k >> 2] * kH[v][k & 3]);
                arrays.push_back(a);
            }
    return arrays;
}

// For each array and QP the reference is worked out first, then the primitive runs in place on a
// copy: dcLevels goes in as DC sums and comes back as levels, while dcCoeffs receives the halved
// transform.
TEST(ForwardTransformQuantLumaDc4x4, EverySlotMatchesTheReferenceAndKeepsTheCoefficientsOnOverflow) {
    const auto arrays = DcArrays(3);
    ForEachSlot([&](CpuDispatchSlot) {
        for (const auto& input : arrays)
            for (int qp = 0; qp <= 51; ++qp) {
                int32_t w[16];
                Hadamard4x4(input.data(), w);
                int16_t coeffs[16], levels[16];
                bool overflow = false;
                int count = 0;
                uint32_t mask = 0;
                for (int k = 0; k < 16; ++k) {
                    // The halving is an arithmetic shift that rounds down, so -3 becomes -2.
                    // Dividing by 2 would differ on negative odd sums.
                    coeffs[k] = static_cast<int16_t>(w[k] >> 1);
                    // Every DC position uses the factor of position 0, since all sixteen values
                    // are DC coefficients of 4x4 blocks. QP enters twice: qp % 6 picks the factor
                    // and qp / 6 lengthens the shift.
                    const int32_t level = transformref::Quantise(coeffs[k], QuantFactors4x4[qp % 6][0], 16 + qp / 6, 3);
                    // The reference reports a level out of range as INT32_MIN. One such value
                    // makes the whole call an overflow.
                    overflow |= level == INT32_MIN;
                    levels[k] = static_cast<int16_t>(level);
                    if (level && level != INT32_MIN) {
                        ++count;
                        mask |= kZigzag.bits[k];
                    }
                }
                int16_t dcLevels[16], dcCoeffs[16];
                std::copy(input.begin(), input.end(), dcLevels);
                // No valid count can be 99, as its magnitude is at most 16, so a count left
                // unwritten fails the comparison below.
                int8_t nnz = 99;
                uint16_t levelMask = 99;
                const PrimStatus s = ForwardTransformQuantLumaDc4x4(dcLevels, dcCoeffs, qp, &nnz, 1, kZigzag.bits, &levelMask);
                // Compared before the overflow branch because the coefficients must be complete
                // even when a level overflows: a retry at a higher QP starts from them.
                ASSERT_TRUE(std::equal(coeffs, coeffs + 16, dcCoeffs)) << "qp " << qp;
                if (overflow) {
                    ASSERT_EQ(s, PRIM_ERR_LEVEL_OVERFLOW) << "qp " << qp;
                    // After an overflow the levels, count and mask are not compared with the
                    // reference, so callers should read nothing into them from this test.
                    continue;
                }
                ASSERT_EQ(s, PRIM_OK);
                ASSERT_TRUE(std::equal(levels, levels + 16, dcLevels)) << "qp " << qp;
                // The sign of the count carries one more fact: it is negative when the first level
                // is nonzero. Sixteen nonzero levels give -16, while fifteen with a zero first
                // level give 15.
                ASSERT_EQ(nnz, levels[0] ? -count : count);
                ASSERT_EQ(levelMask, mask);
            }
    });
}

TEST(ForwardTransformQuantLumaDc4x4, WorkedExamplesAndTheRetryAtTheNextQp) {
    ForEachSlot([&](CpuDispatchSlot) {
        int16_t dcLevels[16], dcCoeffs[16];
        int8_t nnz;
        uint16_t mask;
        // All inputs at 4080 give a first coefficient of 65280 >> 1 = 32640. QP 10 divides that by
        // 16, giving 2040, and QP 12 by about 20, giving 1632. The other fifteen coefficients are
        // zero, hence the count of -1.
        for (auto [qp, level] : {std::pair{10, 2040}, {12, 1632}}) {
            std::fill(dcLevels, dcLevels + 16, 4080);
            ASSERT_EQ(ForwardTransformQuantLumaDc4x4(dcLevels, dcCoeffs, qp, &nnz, 1, kZigzag.bits, &mask), PRIM_OK);
            EXPECT_EQ(dcCoeffs[0], 32640);
            EXPECT_EQ(dcLevels[0], level);
            EXPECT_EQ(nnz, -1);
        }
        // The macroblock engine's retry: QP up by one with the kept coefficients.
        std::fill(dcLevels, dcLevels + 16, 4080);
        // Starts at the finest QP, where 32640 gives a level too large to code, so the loop has to
        // climb.
        int qp = 0;
        uint8_t transform = 1;
        PrimStatus s;
        // The first pass transforms dcLevels and stores the result in dcCoeffs. Later passes
        // quantise dcCoeffs directly, because dcLevels is the output buffer too and may no longer
        // hold the input after an overflow.
        while ((s = ForwardTransformQuantLumaDc4x4(dcLevels, dcCoeffs, qp, &nnz, transform, kZigzag.bits, &mask)) ==
               PRIM_ERR_LEVEL_OVERFLOW) {
            ++qp;
            transform = 0;
        }
        EXPECT_EQ(s, PRIM_OK);
        // QP 9 still overflows and QP 10 gives 2040. That equals the level of the direct call at
        // QP 10 above, so skipping the transform loses nothing.
        EXPECT_EQ(qp, 10);
        EXPECT_EQ(dcLevels[0], 2040);

        // Two rows of 40 above two rows of -40 match row 1 of kH vertically, so coefficient 4
        // alone is nonzero: 16 * 40 = 640, halved to 320. The first level is zero, which is why
        // the count stays positive.
        for (int k = 0; k < 16; ++k) dcLevels[k] = k < 8 ? 40 : -40;
        ASSERT_EQ(ForwardTransformQuantLumaDc4x4(dcLevels, dcCoeffs, 20, &nnz, 1, kZigzag.bits, &mask), PRIM_OK);
        EXPECT_EQ(dcCoeffs[4], 320);
        EXPECT_EQ(dcLevels[4], 6);
        EXPECT_EQ(nnz, 1);
        EXPECT_EQ(mask, 0x0004);  // raster 4: scan position 2

        std::fill(dcLevels, dcLevels + 16, 0);
        // A single value at position 0 spreads evenly: each coefficient is 16 >> 1 = 8. Each
        // quantises to 1 at QP 0, which fills all sixteen mask bits and makes the count -16.
        dcLevels[0] = 16;
        ASSERT_EQ(ForwardTransformQuantLumaDc4x4(dcLevels, dcCoeffs, 0, &nnz, 1, kZigzag.bits, &mask), PRIM_OK);
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(dcCoeffs[k], 8);
            EXPECT_EQ(dcLevels[k], 1);
        }
        EXPECT_EQ(nnz, -16);
        EXPECT_EQ(mask, 0xFFFF);

        EXPECT_EQ(ForwardTransformQuantLumaDc4x4(dcLevels, dcCoeffs, 52, &nnz, 1, kZigzag.bits, &mask),
                  PRIM_ERR_OUT_OF_RANGE);
        // Both arguments are bad here, and the null pointer is the one reported, which fixes the
        // order of the argument checks.
        EXPECT_EQ(ForwardTransformQuantLumaDc4x4(dcLevels, nullptr, 52, &nnz, 1, kZigzag.bits, &mask),
                  PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ForwardTransformQuantLumaDc4x4(dcLevels, dcCoeffs, 0, &nnz, 1, kZigzag.bits, nullptr),
                  PRIM_ERR_NULL_POINTER);
    });
}

// Clause 8.5.10 with flat lists, in 32 bits, on the levels the forward path
// gives; every value stays within 16 bits.
TEST(DequantLumaDc4x4, EverySlotMatchesTheStandardForEveryQp) {
    const auto arrays = DcArrays(19);
    ForEachSlot([&](CpuDispatchSlot) {
        for (const auto& input : arrays)
            for (int qp = 0; qp <= 51; ++qp) {
                int32_t w[16];
                Hadamard4x4(input.data(), w);
                int16_t c[16];
                bool overflow = false;
                for (int k = 0; k < 16; ++k) {
                    // Repeats the forward path's halving and quantisation, so the dequantiser is
                    // fed levels an encoder could really produce at this QP.
                    const int32_t l = transformref::Quantise(w[k] >> 1, QuantFactors4x4[qp % 6][0], 16 + qp / 6, 3);
                    overflow |= l == INT32_MIN;
                    c[k] = static_cast<int16_t>(l);
                }
                // A block whose levels overflow has no valid levels to dequantise, and its c holds
                // a cut-down marker value.
                if (overflow) continue;
                int32_t f[16];
                // The inverse uses the same matrix as the forward transform, since kH is
                // symmetric.
                Hadamard4x4(c, f);
                int16_t dc[16];
                std::copy(c, c + 16, dc);
                ASSERT_EQ(DequantLumaDc4x4(dc, qp), PRIM_OK);
                // The factor 16 is the flat scaling list entry. It cancels against the shifts
                // below, which is why the turning point is QP 36: there qp / 6 is 6 and no shift
                // remains.
                const int32_t ls = 16 * NormAdjust4x4[qp % 6][0];
                for (int k = 0; k < 16; ++k) {
                    // From QP 36 the product is shifted left; below it is rounded and shifted
                    // right. A level sum of 1 at QP 28 gives (256 + 2) >> 2 = 64, and at QP 51
                    // gives 224 << 2 = 896.
                    const int32_t expected = qp >= 36 ? (f[k] * ls) << (qp / 6 - 6)
                                                      : (f[k] * ls + (1 << (5 - qp / 6))) >> (6 - qp / 6);
                    // The range checks guard the test itself: a reference value beyond 16 bits
                    // could not be compared meaningfully with the stored result.
                    ASSERT_GE(expected, -32768);
                    ASSERT_LE(expected, 32767);
                    ASSERT_EQ(dc[k], expected) << "qp " << qp;
                }
            }
        // A lone first level reaches all sixteen outputs with the same value, so one number per QP
        // is enough. The pairs cover both the rounded right shift and the left shift.
        for (auto [qp, value] : {std::pair{0, 3}, {6, 5}, {11, 9}, {12, 10}, {28, 64}, {51, 896}}) {
            int16_t dc[16] = {1};
            ASSERT_EQ(DequantLumaDc4x4(dc, qp), PRIM_OK);
            for (int16_t v : dc) EXPECT_EQ(v, value);
        }
        // Level 1 at position 1 varies along each row with the signs of kH[1]. The negative half
        // gives (-256 + 2) >> 2 = -64, as the shift rounds -63.5 down.
        int16_t dc[16] = {0, 1};
        ASSERT_EQ(DequantLumaDc4x4(dc, 28), PRIM_OK);
        for (int y = 0; y < 4; ++y) EXPECT_TRUE((std::vector<int16_t>(dc + 4 * y, dc + 4 * y + 4) == std::vector<int16_t>{64, 64, -64, -64}));
        EXPECT_EQ(DequantLumaDc4x4(dc, 52), PRIM_ERR_OUT_OF_RANGE);
        EXPECT_EQ(DequantLumaDc4x4(nullptr, 52), PRIM_ERR_NULL_POINTER);
    });
}

// Any sixteen values, far outside what the forward path gives: every slot
// wraps and cuts to 16 bits exactly as the Generic one.
TEST(DequantLumaDc4x4, EverySlotWrapsAsGenericOnAnyInput) {
    std::mt19937 rng(41);
    std::uniform_int_distribution<int> any(-32768, 32767), pick(0, 3);
    std::vector<std::vector<int16_t>> inputs;
    for (int n = 0; n < 200; ++n) {
        std::vector<int16_t> a(16);
        for (int16_t& v : a) {
            const int kind = pick(rng);
            // Four equally likely kinds: zero, a value within about 2048, the full 16-bit range,
            // and the two extremes. The extremes make the sums and products exceed 16 bits.
            v = static_cast<int16_t>(kind == 0 ? 0 : kind == 1 ? any(rng) >> 4 : kind == 2 ? any(rng) : (rng() & 1 ? 32767 : -32768));
        }
        inputs.push_back(a);
    }
    std::vector<std::vector<int16_t>> expected;
    {
        // The inner braces limit the Generic selection to building the expected results, so it is
        // over before ForEachSlot chooses slots of its own.
        primtest::ScopedSlot generic(CPU_SLOT_GENERIC);
        for (size_t n = 0; n < inputs.size(); ++n)
            for (int qp = 0; qp <= 51; ++qp) {
                // The call works in place, so each QP needs a fresh copy of the input.
                std::vector<int16_t> a = inputs[n];
                ASSERT_EQ(DequantLumaDc4x4(a.data(), qp), PRIM_OK);
                expected.push_back(a);
            }
    }
    ForEachSlot([&](CpuDispatchSlot) {
        // The index runs through expected in the order it was filled, input outside and QP inside.
        // Both pairs of loops must keep the same order and bounds.
        size_t i = 0;
        for (size_t n = 0; n < inputs.size(); ++n)
            for (int qp = 0; qp <= 51; ++qp, ++i) {
                std::vector<int16_t> a = inputs[n];
                ASSERT_EQ(DequantLumaDc4x4(a.data(), qp), PRIM_OK);
                ASSERT_EQ(a, expected[i]) << "input " << n << " qp " << qp;
            }
    });
}

// Any sixteen values, saturating sums, 0x8000 magnitudes and overflows in
// any row included: the 128-bit slots leave the SSE slot's levels (the rows
// before an overflowing one), coefficients, count, level mask and status.
TEST(ForwardTransformQuantLumaDc4x4, WideSlotsMatchTheSseSlotOnAnyInput) {
    // The SSE slot is the reference and the other two are compared with it, so lacking any one of
    // the three skips the whole test.
    for (CpuDispatchSlot slot : {CPU_SLOT_SSE, CPU_SLOT_SSE2, CPU_SLOT_SSE3})
        if (!primtest::SlotRunsOnThisProcessor(slot)) GTEST_SKIP() << "the processor lacks " << primtest::SlotName(slot);
    std::mt19937 rng(47);
    std::uniform_int_distribution<int> any(-32768, 32767), pick(0, 5);
    for (int n = 0; n < 3000; ++n) {
        int16_t input[16];
        const int spread = n % 4;  // from small DCs to anything
        for (int16_t& v : input) {
            const int kind = pick(rng);
            // The shift falls from 12 to 0 as spread rises, so the scaled kind covers -8 to 7 at
            // spread 0 and the full range at spread 3. Zeros, unrestricted values and the two
            // extremes are mixed in at every spread.
            v = static_cast<int16_t>(kind < 2 ? 0 : kind < 4 ? any(rng) >> (4 * (3 - spread)) : kind == 4 ? any(rng) : (rng() & 1 ? 32767 : -32768));
        }
        const int32_t qp = n % 52;
        const uint8_t doTransform = n % 3 != 0;
        // Everything one call can write, gathered so that two slots can be compared field by
        // field. The presets are the same for each run, so an output that both slots leave alone
        // still compares equal, and one written by a single slot shows up.
        struct Out {
            int16_t levels[16], coeffs[16];
            int8_t count = 99;
            uint16_t mask = 77;
            PrimStatus status = PRIM_OK;
        };
        auto run = [&](CpuDispatchSlot slot) {
            primtest::ScopedSlot selected(slot);
            Out o;
            std::copy(input, input + 16, o.levels);
            // With doTransform zero the coefficients are an input, so they need defined values
            // that are the same for each slot. Reversing the input keeps them different from the
            // levels buffer, so reading the wrong buffer would show.
            for (int k = 0; k < 16; ++k) o.coeffs[k] = static_cast<int16_t>(input[15 - k] >> (n % 5));
            o.status = ForwardTransformQuantLumaDc4x4(o.levels, o.coeffs, qp, &o.count, doTransform, kZigzag.bits, &o.mask);
            return o;
        };
        const Out expected = run(CPU_SLOT_SSE);
        for (CpuDispatchSlot slot : {CPU_SLOT_SSE2, CPU_SLOT_SSE3}) {
            SCOPED_TRACE(primtest::SlotName(slot));
            const Out got = run(slot);
            // Nothing is skipped on overflow here: levels, count, mask and coefficients must agree
            // even when the status is an error.
            ASSERT_EQ(got.status, expected.status) << "case " << n;
            ASSERT_EQ(got.count, expected.count) << "case " << n;
            ASSERT_EQ(got.mask, expected.mask) << "case " << n;
            ASSERT_TRUE(std::equal(got.levels, got.levels + 16, expected.levels)) << "case " << n;
            ASSERT_TRUE(std::equal(got.coeffs, got.coeffs + 16, expected.coeffs)) << "case " << n;
        }
    }
}

// Any four values, overflowing levels and wrapping sums included: the
// 128-bit slots give the SSE slot's levels, coefficients, count and status.
TEST(ForwardTransformQuantChromaDc2x2, WideSlotsMatchTheSseSlotOnAnyInput) {
    for (CpuDispatchSlot slot : {CPU_SLOT_SSE, CPU_SLOT_SSE2, CPU_SLOT_SSE3})
        if (!primtest::SlotRunsOnThisProcessor(slot)) GTEST_SKIP() << "the processor lacks " << primtest::SlotName(slot);
    std::mt19937 rng(43);
    std::uniform_int_distribution<int> any(-32768, 32767), pick(0, 3);
    for (int n = 0; n < 3000; ++n) {
        int16_t input[4];
        for (int16_t& v : input) {
            const int kind = pick(rng);
            v = static_cast<int16_t>(kind == 0 ? 0 : kind == 1 ? any(rng) >> 5 : kind == 2 ? any(rng) : (rng() & 1 ? 32767 : -32768));
        }
        const int32_t qp = n % 40;
        // The transform is skipped for two values of n in every six, one with each value of intra.
        const uint8_t intra = n & 1, doTransform = (n >> 1) % 3 != 0;
        // Same role as the luma version, without a mask because the chroma DC call has none.
        struct Out {
            int16_t levels[4], coeffs[4];
            int8_t count = 99;
            PrimStatus status = PRIM_OK;
        };
        auto run = [&](CpuDispatchSlot slot) {
            primtest::ScopedSlot selected(slot);
            Out o;
            std::copy(input, input + 4, o.levels);
            // Rotated by one place, so that when the transform is skipped the kept coefficients
            // differ from the levels buffer.
            for (int k = 0; k < 4; ++k) o.coeffs[k] = static_cast<int16_t>(input[(k + 1) & 3]);
            o.status = ForwardTransformQuantChromaDc2x2(o.levels, o.coeffs, qp, &o.count, intra, doTransform);
            return o;
        };
        const Out expected = run(CPU_SLOT_SSE);
        for (CpuDispatchSlot slot : {CPU_SLOT_SSE2, CPU_SLOT_SSE3}) {
            SCOPED_TRACE(primtest::SlotName(slot));
            const Out got = run(slot);
            ASSERT_EQ(got.status, expected.status) << "case " << n;
            ASSERT_EQ(got.count, expected.count) << "case " << n;
            ASSERT_TRUE(std::equal(got.levels, got.levels + 4, expected.levels)) << "case " << n;
            ASSERT_TRUE(std::equal(got.coeffs, got.coeffs + 4, expected.coeffs)) << "case " << n;
        }
    }
}

TEST(ForwardTransformQuantChromaDc2x2, EverySlotMatchesTheReference) {
    std::mt19937 rng(29);
    std::uniform_int_distribution<int> dc(-4080, 4080);
    ForEachSlot([&](CpuDispatchSlot) {
        for (int n = 0; n < 60; ++n)
            for (int qp = 0; qp <= 39; ++qp)
                for (uint8_t intra : {0, 1}) {
                    int16_t d[4];
                    // The first four rounds set all four values to -4080 or 4080 in turn, the
                    // largest possible first coefficient of 16320. Later rounds shift random
                    // values by 0 to 7, down to about 32.
                    for (int16_t& v : d) v = static_cast<int16_t>(n < 4 ? (n & 1 ? 4080 : -4080) : dc(rng) >> (n % 8));
                    // The 2x2 transform in raster order: the sum, the left-right difference, the
                    // top-bottom difference and the diagonal. Unlike luma DC there is no halving,
                    // so 16 bits still suffice for inputs up to 4080.
                    const int32_t w[4] = {d[0] + d[1] + d[2] + d[3], d[0] - d[1] + d[2] - d[3],
                                          d[0] + d[1] - d[2] - d[3], d[0] - d[1] - d[2] + d[3]};
                    int16_t dcLevels[4], dcCoeffs[4];
                    std::copy(d, d + 4, dcLevels);
                    int8_t nnz = 99;
                    const PrimStatus s = ForwardTransformQuantChromaDc2x2(dcLevels, dcCoeffs, qp, &nnz, intra, 1);
                    bool overflow = false;
                    int count = 0;
                    int16_t levels[4];
                    for (int k = 0; k < 4; ++k) {
                        // Checked ahead of the status, so the coefficients are proven right on
                        // overflow as well.
                        ASSERT_EQ(dcCoeffs[k], w[k]);
                        // The last argument sets the rounding, 3 for intra and 6 for inter. Inter
                        // rounds up less: the worked cases below show 35 at QP 20 becoming 1 for
                        // intra and 0 for inter.
                        const int32_t l = transformref::Quantise(w[k], QuantFactors4x4[qp % 6][0], 16 + qp / 6, intra ? 3 : 6);
                        overflow |= l == INT32_MIN;
                        levels[k] = static_cast<int16_t>(l);
                        count += l != 0;
                    }
                    if (overflow) {
                        ASSERT_EQ(s, PRIM_ERR_LEVEL_OVERFLOW);
                        continue;
                    }
                    ASSERT_EQ(s, PRIM_OK);
                    ASSERT_TRUE(std::equal(levels, levels + 4, dcLevels));
                    ASSERT_EQ(nnz, levels[0] ? -count : count);
                }
    });
}

TEST(ForwardTransformQuantChromaDc2x2, WorkedExamplesAndArgumentChecks) {
    // The coeffs field serves as both input and expected output: it prefills the buffer, which
    // matters when doTransform is 0, and must match after the call in either mode.
    struct Case {
        int16_t input[4];
        int qp;
        uint8_t intra, doTransform;
        int16_t coeffs[4], levels[4];
        int8_t numNonZero;
    };
    // In the first case 300 - 100 + 50 + 20 = 270 and 300 + 100 + 50 - 20 = 430. The fourth skips
    // the transform: its inputs of 9 are ignored, {100, -50, 3, 0} is quantised, and two nonzero
    // levels including the first give -2.
    const Case cases[] = {
        {{300, -100, 50, 20}, 26, 1, 1, {270, 430, 130, 370}, {2, 4, 1, 3}, -4},
        {{35, 0, 0, 0}, 20, 1, 1, {35, 35, 35, 35}, {1, 1, 1, 1}, -4},
        {{35, 0, 0, 0}, 20, 0, 1, {35, 35, 35, 35}, {0, 0, 0, 0}, 0},
        {{9, 9, 9, 9}, 20, 1, 0, {100, -50, 3, 0}, {2, -1, 0, 0}, -2},
        {{4080, 4080, 4080, 4080}, 6, 1, 1, {16320, 0, 0, 0}, {1632, 0, 0, 0}, -1},
    };
    ForEachSlot([&](CpuDispatchSlot) {
        for (const Case& c : cases) {
            int16_t levels[4], coeffs[4];
            std::copy(c.input, c.input + 4, levels);
            std::copy(c.coeffs, c.coeffs + 4, coeffs);
            int8_t nnz = 99;
            ASSERT_EQ(ForwardTransformQuantChromaDc2x2(levels, coeffs, c.qp, &nnz, c.intra, c.doTransform), PRIM_OK);
            EXPECT_TRUE(std::equal(coeffs, coeffs + 4, c.coeffs));
            EXPECT_TRUE(std::equal(levels, levels + 4, c.levels));
            EXPECT_EQ(nnz, c.numNonZero);
        }
        int16_t levels[4] = {4080, 4080, 4080, 4080}, coeffs[4];
        int8_t nnz;
        EXPECT_EQ(ForwardTransformQuantChromaDc2x2(levels, coeffs, 0, &nnz, 1, 1), PRIM_ERR_LEVEL_OVERFLOW);
        // The sum 4 * 4080 = 16320 survives the overflow, ready for a retry without the transform.
        EXPECT_EQ(coeffs[0], 16320);
        // The sevens are a marker: the final loop proves that none of the rejected calls below
        // wrote to levels.
        std::fill(levels, levels + 4, 7);
        EXPECT_EQ(ForwardTransformQuantChromaDc2x2(levels, coeffs, 40, &nnz, 1, 1), PRIM_ERR_OUT_OF_RANGE);
        EXPECT_EQ(ForwardTransformQuantChromaDc2x2(levels, coeffs, -1, &nnz, 1, 1), PRIM_ERR_OUT_OF_RANGE);
        // intra selects a rounding row: only 0 and 1 exist.
        EXPECT_EQ(ForwardTransformQuantChromaDc2x2(levels, coeffs, 20, &nnz, 2, 1), PRIM_ERR_OUT_OF_RANGE);
        EXPECT_EQ(ForwardTransformQuantChromaDc2x2(levels, coeffs, 20, &nnz, 255, 1), PRIM_ERR_OUT_OF_RANGE);
        EXPECT_EQ(ForwardTransformQuantChromaDc2x2(levels, coeffs, 40, nullptr, 1, 1), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(ForwardTransformQuantChromaDc2x2(nullptr, coeffs, 20, &nnz, 1, 1), PRIM_ERR_NULL_POINTER);
        for (int16_t v : levels) EXPECT_EQ(v, 7);
    });
}

// Clause 8.5.11.2 for 4:2:0 with flat lists, in each plane of the
// both-planes step.
TEST(DequantChromaDcs, EverySlotMatchesTheStandardForEveryQp) {
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> level(-200, 200);
    ForEachSlot([&](CpuDispatchSlot) {
        for (int n = 0; n < 20; ++n)
            for (int qp = 0; qp <= 51; ++qp) {
                int16_t c[8];
                // Levels shrink as the QP's scale doubles every six steps, so the dequantised
                // values stay of similar size and within 16 bits at every QP.
                for (int16_t& v : c) v = static_cast<int16_t>(level(rng) >> (qp / 6));
                int16_t dc[8];
                std::copy(c, c + 8, dc);
                ASSERT_EQ(DequantChromaDcs(dc, qp), PRIM_OK);
                for (int plane = 0; plane < 2; ++plane) {
                    // The eight values are two planes of four, one after the other, and each is
                    // transformed on its own.
                    const int16_t* p = c + 4 * plane;
                    const int32_t f[4] = {p[0] + p[1] + p[2] + p[3], p[0] - p[1] + p[2] - p[3],
                                          p[0] + p[1] - p[2] - p[3], p[0] - p[1] - p[2] + p[3]};
                    for (int k = 0; k < 4; ++k) {
                        // There is no rounding term, unlike luma DC: the shift right by 5 simply
                        // rounds down. A level sum of 1 at QP 0 gives 160 >> 5 = 5.
                        const int32_t expected = ((f[k] * 16 * NormAdjust4x4[qp % 6][0]) << (qp / 6)) >> 5;
                        ASSERT_EQ(dc[4 * plane + k], expected) << "qp " << qp << " plane " << plane;
                    }
                }
            }
        struct Case {
            int16_t in[4];
            int qp;
            int16_t out[4];
        };
        // For {2, -1, 0, 0} the transform gives 1, 3, 1, 3, and QP 20 scales each by 52. The same
        // levels are put in both planes, which must come out alike.
        for (const Case& c : {Case{{1, 0, 0, 0}, 28, {128, 128, 128, 128}}, Case{{1, 0, 0, 0}, 0, {5, 5, 5, 5}},
                              Case{{2, -1, 0, 0}, 20, {52, 156, 52, 156}}}) {
            int16_t dc[8];
            std::copy(c.in, c.in + 4, dc);
            std::copy(c.in, c.in + 4, dc + 4);
            ASSERT_EQ(DequantChromaDcs(dc, c.qp), PRIM_OK);
            EXPECT_TRUE(std::equal(dc, dc + 4, c.out));
            EXPECT_TRUE(std::equal(dc + 4, dc + 8, c.out));
        }
        int16_t dc[8] = {1};
        // Accepts the whole range up to 51, whereas the forward chroma call above rejects 40.
        EXPECT_EQ(DequantChromaDcs(dc, 45), PRIM_OK);
        EXPECT_EQ(DequantChromaDcs(dc, 52), PRIM_ERR_OUT_OF_RANGE);
        EXPECT_EQ(DequantChromaDcs(nullptr, 20), PRIM_ERR_NULL_POINTER);
    });
}

}  // namespace

namespace {

// A chroma plane through the residual, the DC and the 4x4 quantisers: whether
// any level comes out.
bool PlaneHasLevels(const int16_t* residual, int intra, int qp) {
    alignas(16) int16_t blocks[4][16], sums[4] = {}, scratch[4];
    for (int b = 0; b < 4; ++b)
        for (int k = 0; k < 16; ++k) {
            // The residual is an 8x8 plane in raster order, and b counts its 4x4 blocks left to
            // right, then down. Sample 5 of block 3 sits at row 5, column 5, which is index 45.
            blocks[b][k] = residual[(4 * (b >> 1) + (k >> 2)) * 8 + 4 * (b & 1) + (k & 3)];
            // A block's plain sum is its DC coefficient, so the sums can go straight to the 2x2
            // transform.
            sums[b] = static_cast<int16_t>(sums[b] + blocks[b][k]);
        }
    int8_t dcCount = 0, counts[4] = {};
    uint16_t masks[4] = {};
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns bool.
    EXPECT_EQ(ForwardTransformQuantChromaDc2x2(sums, scratch, qp, &dcCount, static_cast<uint8_t>(intra), 1), PRIM_OK);
    EXPECT_EQ(ForwardTransformQuant4x4Blocks(blocks[0], 4, qp, counts, static_cast<uint8_t>(intra),
                                             kZigzag.bits, masks),
              PRIM_OK);
    return dcCount != 0 || counts[0] || counts[1] || counts[2] || counts[3];
}

// Uses the same indexing as PlaneHasLevels, so sum b describes block b there.
uint16_t BlockSad(const int16_t* residual, int b) {
    int s = 0;
    for (int k = 0; k < 16; ++k) s += std::abs(residual[(4 * (b >> 1) + (k >> 2)) * 8 + 4 * (b & 1) + (k & 3)]);
    return static_cast<uint16_t>(s);
}

}  // namespace

// The bound that lets the inter coder skip a chroma plane: never wrong, and
// a plane one past its DC limit with one sign has a DC level.
TEST(ChromaPlaneQuantisesToZero, NoPlaneItPassesHasALevelAndTheDcLimitIsTight) {
    ForEachSlot([](CpuDispatchSlot) {
        // Seeded inside the lambda, so every slot sees the same residuals.
        std::mt19937 rng(29);
        for (int intra = 0; intra < 2; ++intra)
            for (int qp = 0; qp <= 39; ++qp) {  // the chroma QPs
                SCOPED_TRACE(testing::Message() << "intra " << intra << " qp " << qp);
                int passed = 0;
                for (int n = 0; n < 200; ++n) {
                    // Sparse small residuals around the limits of this QP.
                    const int spread = 1 + n % 6;
                    std::uniform_int_distribution<int> value(-spread, spread), where(0, 63), count(1, 24);
                    int16_t residual[64] = {};
                    for (int i = count(rng); i > 0; --i) residual[where(rng)] = static_cast<int16_t>(value(rng));
                    const uint16_t sads[4] = {BlockSad(residual, 0), BlockSad(residual, 1), BlockSad(residual, 2),
                                              BlockSad(residual, 3)};
                    // The bound may refuse a plane that would in fact have quantised to zero. That
                    // costs speed, not correctness, so refused planes are not examined.
                    if (!ChromaPlaneQuantisesToZero(sads, intra, qp)) continue;
                    ++passed;
                    ASSERT_FALSE(PlaneHasLevels(residual, intra, qp));
                }
                if (qp >= 12) {
                    EXPECT_GT(passed, 0);
                }
                // DC limit + 1 spread evenly with one sign: the DC level is 1.
                const int32_t dcLimit = QuantZeroDcLimit[intra][qp];
                // The DC limit can be tested alone only if four blocks can together exceed it
                // while each stays within its own sum limit.
                if (4 * QuantZeroSumLimit4x4[intra][qp] > dcLimit) {
                    int16_t residual[64] = {};
                    for (int b = 0; b < 4; ++b)  // one sample of each block, the shares summing to dcLimit + 1
                        residual[(b >> 1) * 32 + (b & 1) * 4] = static_cast<int16_t>((dcLimit + 1 + b) / 4);
                    // The shares (dcLimit + 1 + b) / 4 always add up to dcLimit + 1. With a limit
                    // of 10 they are 2, 3, 3 and 3, which make 11.
                    const uint16_t sads[4] = {BlockSad(residual, 0), BlockSad(residual, 1), BlockSad(residual, 2),
                                              BlockSad(residual, 3)};
                    // Keeps every block within the 4x4 limit, so that a refusal can come from the
                    // DC limit alone.
                    if (*std::max_element(sads, sads + 4) <= QuantZeroSumLimit4x4[intra][qp]) {
                        EXPECT_FALSE(ChromaPlaneQuantisesToZero(sads, intra, qp));
                        EXPECT_TRUE(PlaneHasLevels(residual, intra, qp));
                    }
                }
            }
    });
}

// The bound that lets the intra coders skip the AC quantiser: no block it
// passes has a level, at every QP; and it passes blocks at every QP.
TEST(BlocksQuantiseToZero4x4, NoBlockItPassesHasALevel) {
    ForEachSlot([](CpuDispatchSlot) {
        std::mt19937 rng(31);
        for (int intra = 0; intra < 2; ++intra)
            for (int qp = 0; qp < 52; ++qp) {
                SCOPED_TRACE(testing::Message() << "intra " << intra << " qp " << qp);
                int passed = 0;
                for (int n = 0; n < 300; ++n) {
                    const int spread = 1 + n % 40;
                    std::uniform_int_distribution<int> value(-spread, spread), where(0, 15), count(1, 6);
                    alignas(16) int16_t block[16] = {};
                    for (int i = count(rng); i > 0; --i) block[where(rng)] = static_cast<int16_t>(value(rng));
                    int sum = 0;
                    for (int16_t v : block) sum += std::abs(v);
                    const uint16_t sad = static_cast<uint16_t>(sum);
                    // The bound sees just the absolute sum, never the samples, so a pass has to
                    // hold for any arrangement of signs and positions.
                    if (!BlocksQuantiseToZero4x4(&sad, 1, intra, qp)) continue;
                    ++passed;
                    int8_t levels = 0;
                    uint16_t mask = 0;
                    ASSERT_EQ(ForwardTransformQuant4x4(block, qp, &levels, static_cast<uint8_t>(intra), kZigzag.bits, &mask),
                              PRIM_OK);
                    ASSERT_EQ(levels, 0);
                }
                // Without this a bound that refused everything would pass the test.
                EXPECT_GT(passed, 0);
            }
    });
}

// The bound that lets intra 16x16 and intra chroma skip the AC quantiser:
// no block it clears, by its absolute sum or by its sum about its mean, has
// an AC level, at every QP; blocks on a large offset are cleared by the
// second alone.
TEST(BlocksThatMayHaveAc4x4, NoBlockItClearsHasAnAcLevel) {
    ForEachSlot([](CpuDispatchSlot) {
        std::mt19937 rng(41);
        for (int intra = 0; intra < 2; ++intra)
            for (int qp = 0; qp < 52; ++qp) {
                SCOPED_TRACE(testing::Message() << "intra " << intra << " qp " << qp);
                int byMeanOnly = 0;
                for (int n = 0; n < 300; ++n) {
                    const int spread = 1 + n % 40;
                    std::uniform_int_distribution<int> value(-spread, spread), where(0, 15), count(1, 6),
                        offset(-200, 200);
                    // Odd rounds lift the whole block by a constant. That moves the DC coefficient
                    // and leaves the AC ones as they were, which is the case the sum about the
                    // mean is meant to catch.
                    const int base = n % 2 ? offset(rng) : 0;
                    alignas(16) int16_t block[16];
                    for (int16_t& v : block) v = static_cast<int16_t>(base);
                    for (int i = count(rng); i > 0; --i)
                        block[where(rng)] = static_cast<int16_t>(std::clamp(base + value(rng), -255, 255));
                    int sum = 0, absSum = 0;
                    for (int16_t v : block) sum += v, absSum += std::abs(v);
                    // Rounds to the nearest integer, negative sums included. For a sum of -9,
                    // floor(-1 / 16.0) gives -1, where integer division would give 0.
                    const int mean = static_cast<int>(std::floor((sum + 8) / 16.0));
                    int aboutMean = 0;
                    for (int16_t v : block) aboutMean += std::abs(v - mean);
                    const uint16_t sad = static_cast<uint16_t>(absSum), spreadSum = static_cast<uint16_t>(aboutMean);
                    // The result has one bit per block, set when the block may have an AC level,
                    // so 0 means this single block is cleared.
                    if (BlocksThatMayHaveAc4x4(&sad, &spreadSum, 1, intra, qp) != 0) continue;
                    // Counts blocks that the absolute sum alone would not have cleared, proving at
                    // every QP that the second measure contributes.
                    if (!BlocksQuantiseToZero4x4(&sad, 1, intra, qp)) ++byMeanOnly;
                    int8_t levels = 0;
                    uint16_t mask = 0;
                    ASSERT_EQ(ForwardTransformQuant4x4(block, qp, &levels, static_cast<uint8_t>(intra), kZigzag.bits, &mask),
                              PRIM_OK);
                    // The call replaces the block with its levels. Position 0 is left out because
                    // a cleared block may still have a DC level.
                    for (int k = 1; k < 16; ++k) ASSERT_EQ(block[k], 0) << "position " << k;
                }
                EXPECT_GT(byMeanOnly, 0);
            }
    });
}

// Sixteen blocks at once (the intra 16x16 coder's call) give, block by
// block, what each block gives alone, with sums and spreads on both sides
// of every QP's limit.
TEST(BlocksThatMayHaveAc4x4, SixteenBlocksAsEachAlone) {
    std::mt19937 rng(43);
    for (int intra = 0; intra < 2; ++intra)
        for (int qp = 0; qp < 52; ++qp) {
            const int limit = QuantZeroSumLimit4x4[intra][qp];
            // Staying within 2 of the limit tests the comparison on both sides of it; the lower
            // end is held at 0 because the sums are unsigned.
            std::uniform_int_distribution<int> near(std::max(0, limit - 2), limit + 2), any(0, 4080), pick(0, 3);
            for (int n = 0; n < 40; ++n) {
                uint16_t sads[16], spreads[16];
                for (int b = 0; b < 16; ++b) {
                    // Mostly near the limit; now and then every block at or below it.
                    sads[b] = static_cast<uint16_t>(n % 8 == 0 ? std::min(limit, near(rng)) : pick(rng) ? near(rng) : any(rng));
                    spreads[b] = static_cast<uint16_t>(pick(rng) ? near(rng) : any(rng));
                }
                uint32_t bits = 0;
                bool none = true;
                for (int b = 0; b < 16; ++b) {
                    // Each single call returns its answer in bit 0, so shifting by b rebuilds the
                    // mask the joint call should return.
                    bits |= BlocksThatMayHaveAc4x4(&sads[b], &spreads[b], 1, intra, qp) << b;
                    none = none && BlocksQuantiseToZero4x4(&sads[b], 1, intra, qp);
                }
                ASSERT_EQ(BlocksThatMayHaveAc4x4(sads, spreads, 16, intra, qp), bits) << "intra " << intra << " qp " << qp;
                // The joint answer is true only if every block passes. The rounds where all sums
                // are held at or below the limit make sure that true really occurs.
                ASSERT_EQ(BlocksQuantiseToZero4x4(sads, 16, intra, qp), none) << "intra " << intra << " qp " << qp;
            }
        }
}

// Four blocks at once (the chroma coders' call, two sums a 32-bit word)
// give, block by block, what each block gives alone, with sums and spreads
// on both sides of every QP's limit and at 0 and 4080.
TEST(BlocksThatMayHaveAc4x4, FourBlocksAsEachAlone) {
    std::mt19937 rng(47);
    for (int intra = 0; intra < 2; ++intra)
        for (int qp = 0; qp < 52; ++qp) {
            const int limit = QuantZeroSumLimit4x4[intra][qp];
            std::uniform_int_distribution<int> near(std::max(0, limit - 2), limit + 2), any(0, 4080), pick(0, 5);
            // Half the draws fall near the limit and the rest are 0, 4080 or anything between. The
            // extremes would expose a carry from one sum into its neighbour when sums share a
            // word.
            const auto value = [&] {
                const int kind = pick(rng);
                return static_cast<uint16_t>(kind == 0 ? 0 : kind == 1 ? 4080 : kind == 2 ? any(rng) : near(rng));
            };
            for (int n = 0; n < 200; ++n) {
                uint16_t sads[4], spreads[4];
                for (int b = 0; b < 4; ++b) {
                    // Now and then every block at or below the limit.
                    sads[b] = n % 8 == 0 ? static_cast<uint16_t>(std::min(limit, near(rng))) : value();
                    spreads[b] = value();
                }
                uint32_t bits = 0;
                bool none = true;
                for (int b = 0; b < 4; ++b) {
                    bits |= BlocksThatMayHaveAc4x4(&sads[b], &spreads[b], 1, intra, qp) << b;
                    none = none && BlocksQuantiseToZero4x4(&sads[b], 1, intra, qp);
                }
                ASSERT_EQ(BlocksThatMayHaveAc4x4(sads, spreads, 4, intra, qp), bits) << "intra " << intra << " qp " << qp;
                ASSERT_EQ(BlocksQuantiseToZero4x4(sads, 4, intra, qp), none) << "intra " << intra << " qp " << qp;
            }
        }
}

// The bound that lets intra 16x16 skip the luma DC quantiser: no area it
// passes has a DC level, at every QP, and an area of one sign just past it
// has one.
TEST(LumaDcQuantisesToZero, NoAreaItPassesHasADcLevelAndTheLimitIsTight) {
    ForEachSlot([](CpuDispatchSlot) {
        std::mt19937 rng(37);
        for (int qp = 0; qp < 52; ++qp) {
            SCOPED_TRACE(testing::Message() << "qp " << qp);
            int passed = 0;
            for (int n = 0; n < 100; ++n) {
                // Sparse small residuals over the 16 blocks: each block's sum and absolute sum.
                const int spread = 1 + n % 12;
                std::uniform_int_distribution<int> value(-spread, spread), where(0, 255), count(1, 40);
                int residual[256] = {};
                for (int i = count(rng); i > 0; --i) residual[where(rng)] = value(rng);
                alignas(16) int16_t sums[16] = {}, coeffs[16];
                uint16_t sads[16] = {};
                for (int i = 0; i < 256; ++i) {
                    // Maps a sample of the 16x16 area to its 4x4 block in raster order: i / 64 is
                    // the block row and (i % 16) / 4 the block column. Sample 70 is in row 4,
                    // column 6, so it belongs to block 5.
                    const int b = 4 * (i / 64) + (i % 16) / 4;
                    sums[b] = static_cast<int16_t>(sums[b] + residual[i]);
                    sads[b] = static_cast<uint16_t>(sads[b] + std::abs(residual[i]));
                }
                // Absolute sums are enough for this decision, because no coefficient of the
                // transform can exceed their total in magnitude, whatever the signs.
                if (!LumaDcQuantisesToZero(sads, qp)) continue;
                ++passed;
                int8_t levels = 0;
                uint16_t mask = 0;
                ASSERT_EQ(ForwardTransformQuantLumaDc4x4(sums, coeffs, qp, &levels, 1, kZigzag.bits, &mask), PRIM_OK);
                ASSERT_EQ(levels, 0);
            }
            if (qp >= 12) {
                EXPECT_GT(passed, 0);
            }
            // Twice the limit plus 2, all positive, spread over the blocks: the first DC is past the limit.
            const int32_t total = 2 * QuantZeroDcLimit[1][qp] + 2;
            alignas(16) int16_t sums[16], coeffs[16];
            uint16_t sads[16];
            // The shares (total + b) / 16 add up to exactly total, and being non-negative they
            // serve as both sums and absolute sums. The transform halves the total, so the first
            // coefficient is the limit plus 1.
            for (int b = 0; b < 16; ++b) sads[b] = static_cast<uint16_t>(sums[b] = static_cast<int16_t>((total + b) / 16));
            EXPECT_FALSE(LumaDcQuantisesToZero(sads, qp));
            int8_t levels = 0;
            uint16_t mask = 0;
            ASSERT_EQ(ForwardTransformQuantLumaDc4x4(sums, coeffs, qp, &levels, 1, kZigzag.bits, &mask), PRIM_OK);
            // The count is negative here because the first level is nonzero, so the check is for
            // any value other than 0.
            EXPECT_NE(levels, 0);
        }
    });
}

// The same for the chroma DC of a plane, intra and inter rounding.
TEST(ChromaDcQuantisesToZero, NoPlaneItPassesHasADcLevelAndTheLimitIsTight) {
    ForEachSlot([](CpuDispatchSlot) {
        std::mt19937 rng(43);
        for (int intra = 0; intra < 2; ++intra)
            for (int qp = 0; qp <= 39; ++qp) {
                SCOPED_TRACE(testing::Message() << "intra " << intra << " qp " << qp);
                for (int n = 0; n < 100; ++n) {
                    const int spread = 1 + n % 8;
                    std::uniform_int_distribution<int> value(-spread, spread), where(0, 63), count(1, 24);
                    int residual[64] = {};
                    for (int i = count(rng); i > 0; --i) residual[where(rng)] = value(rng);
                    alignas(16) int16_t sums[4] = {}, coeffs[4];
                    uint16_t sads[4] = {};
                    for (int i = 0; i < 64; ++i) {
                        // The same block mapping for an 8x8 plane: i / 32 is the block row and (i
                        // % 8) / 4 the block column.
                        const int b = 2 * (i / 32) + (i % 8) / 4;
                        sums[b] = static_cast<int16_t>(sums[b] + residual[i]);
                        sads[b] = static_cast<uint16_t>(sads[b] + std::abs(residual[i]));
                    }
                    if (!ChromaDcQuantisesToZero(sads, intra, qp)) continue;
                    int8_t levels = 0;
                    ASSERT_EQ(ForwardTransformQuantChromaDc2x2(sums, coeffs, qp, &levels, static_cast<uint8_t>(intra), 1),
                              PRIM_OK);
                    ASSERT_EQ(levels, 0);
                }
                // One past the limit is enough, with no doubling as in the luma test, because the
                // 2x2 transform does not halve its sums.
                const int32_t total = QuantZeroDcLimit[intra][qp] + 1;
                alignas(16) int16_t sums[4], coeffs[4];
                uint16_t sads[4];
                // Four rounded shares add up to total, so the first coefficient is the limit plus
                // 1 and has to give a level.
                for (int b = 0; b < 4; ++b) sads[b] = static_cast<uint16_t>(sums[b] = static_cast<int16_t>((total + b) / 4));
                EXPECT_FALSE(ChromaDcQuantisesToZero(sads, intra, qp));
                int8_t levels = 0;
                ASSERT_EQ(ForwardTransformQuantChromaDc2x2(sums, coeffs, qp, &levels, static_cast<uint8_t>(intra), 1),
                          PRIM_OK);
                EXPECT_NE(levels, 0);
            }
    });
}
