/*
 * Checks the 8x8 residual path (scale tables, forward transform, quantiser, dequantiser, inverse
 * transform with add) in each slot that ForEachSlot visits, against plain 32-bit arithmetic
 * written here. RowsThenColumns turns a one-dimensional reference, RefForward8 or RefInverse8,
 * into a two-dimensional one, and Class8x8 picks the table column for a coefficient position. The
 * references report values that leave 16 bits through the shared g_inRange flag, so a test sets it
 * to true before the arithmetic it wants covered and asserts it afterwards. Worked numbers pin
 * rounding and signs; rejected calls are checked for their error code and in places for untouched
 * data.
 */
#include "PrimitiveTestHarness.h"

#include "block/H264Tables.h"
#include "block/transform/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using primtest::ForEachSlot;

// Sorts the 64 positions by row and column modulo 4 into the six columns of NormAdjust8x8 and
// QuantFactors8x8. Position 18 is row 2, column 2, hence class 2; position 1 is row 0, column 1,
// hence class 3. What reaches the last return pairs an odd coordinate with one that is 2 modulo 4.
int Class8x8(int y, int x) {
    if (y % 4 == 0 && x % 4 == 0) return 0;
    if (y % 2 == 1 && x % 2 == 1) return 1;
    if (y % 4 == 2 && x % 4 == 2) return 2;
    if ((y % 4 == 0 && x % 2 == 1) || (y % 2 == 1 && x % 4 == 0)) return 3;
    if ((y % 4 == 0 && x % 4 == 2) || (y % 4 == 2 && x % 4 == 0)) return 4;
    return 5;
}

// Sticky: Check16 can only clear it, so a check that does not set it to true first would inherit
// an earlier failure.
bool g_inRange = true;
// Returns v unchanged even when it does not fit, so the reference carries on with the exact value
// and the call can wrap an expression in place.
int32_t Check16(int32_t v) {
    if (v < -32768 || v > 32767) g_inRange = false;
    return v;
}

// The forward 8-point transform of the encoder, in 32 bits.
void RefForward8(const int32_t* p, int32_t* o) {
    int32_t a[8], b[8];
    // The even outputs are built from the sums of mirrored samples in a[0..3], the odd ones from
    // the differences in a[4..7].
    for (int i = 0; i < 4; ++i) {
        a[i] = Check16(p[i] + p[7 - i]);
        a[4 + i] = Check16(p[i] - p[7 - i]);
    }
    b[0] = a[0] + a[3], b[1] = a[1] + a[2], b[2] = a[0] - a[3], b[3] = a[1] - a[2];
    // x + (x >> 1) is one and a half times x rounded down, so it is not symmetric: 1 stays 1, but
    // -1 becomes -2.
    b[4] = a[5] + a[6] + (a[4] + (a[4] >> 1)), b[5] = a[4] - a[7] - (a[6] + (a[6] >> 1));
    b[6] = a[4] + a[7] - (a[5] + (a[5] >> 1)), b[7] = a[5] - a[6] + (a[7] + (a[7] >> 1));
    // An output in range does not prove that its intermediates were, so these are tested as well.
    for (int32_t v : b) Check16(v);
    o[0] = b[0] + b[1], o[4] = b[0] - b[1], o[2] = b[2] + (b[3] >> 1), o[6] = (b[2] >> 1) - b[3];
    o[1] = b[4] + (b[7] >> 2), o[7] = (b[4] >> 2) - b[7], o[3] = b[5] + (b[6] >> 2), o[5] = b[6] - (b[5] >> 2);
    for (int i = 0; i < 8; ++i) Check16(o[i]);
}

// Clause 8.5.13.2, in 32 bits.
void RefInverse8(const int32_t* d, int32_t* g) {
    // The outputs still carry a gain of 64, which the comparison removes with (value + 32) >> 6.
    // With d[1] = 64 alone, e[3], e[5] and e[7] are 64, -64 and 96, and g becomes 96, 80, 48, 24,
    // -24, -48, -80, -96.
    const int32_t e[8] = {d[0] + d[4], -d[3] + d[5] - d[7] - (d[7] >> 1), d[0] - d[4], d[1] + d[7] - d[3] - (d[3] >> 1),
                          (d[2] >> 1) - d[6], -d[1] + d[7] + d[5] + (d[5] >> 1), d[2] + (d[6] >> 1),
                          d[3] + d[5] + d[1] + (d[1] >> 1)};
    const int32_t f[8] = {e[0] + e[6], e[1] + (e[7] >> 2), e[2] + e[4], e[3] + (e[5] >> 2),
                          e[2] - e[4], (e[3] >> 2) - e[5], e[0] - e[6], e[7] - (e[1] >> 2)};
    for (int i = 0; i < 8; ++i) Check16(e[i]), Check16(f[i]);
    g[0] = f[0] + f[7], g[1] = f[2] + f[5], g[2] = f[4] + f[3], g[3] = f[6] + f[1];
    g[4] = f[6] - f[1], g[5] = f[4] - f[3], g[6] = f[2] - f[5], g[7] = f[0] - f[7];
    for (int i = 0; i < 8; ++i) Check16(g[i]);
}

// Rows first, then columns.
template <typename Fn>
std::vector<int32_t> RowsThenColumns(const std::vector<int32_t>& in, Fn fn) {
    // The order of the passes is part of the result, because the shifts inside fn drop bits. The
    // second pass gathers each column into c since fn reads eight adjacent values.
    std::vector<int32_t> rows(64), out(64);
    for (int y = 0; y < 8; ++y) fn(&in[8 * y], &rows[8 * y]);
    for (int x = 0; x < 8; ++x) {
        int32_t c[8], o[8];
        for (int y = 0; y < 8; ++y) c[y] = rows[8 * y + x];
        fn(c, o);
        for (int y = 0; y < 8; ++y) out[8 * y + x] = o[y];
    }
    return out;
}

// Kind 0 spans the full residual range and kind 1 small values. Higher kinds give a checkerboard
// of 255 and -255 without drawing from rng; the lowest bit of kind sets its phase, so kind 2
// starts with -255 and kind 3 with 255.
std::vector<int16_t> ResidualBlock(std::mt19937& rng, int kind) {
    std::vector<int16_t> b(64);
    std::uniform_int_distribution<int> full(-255, 255), small(-10, 10);
    for (int k = 0; k < 64; ++k)
        b[k] = static_cast<int16_t>(kind == 0 ? full(rng) : kind == 1 ? small(rng) : (((k >> 3) ^ k ^ kind) & 1 ? 255 : -255));
    return b;
}

// Nothing is initialised here, so entries may be read only after a successful BuildScaleTables8x8
// or a fill.
struct Tables {
    alignas(16) uint16_t dequant[64 + 8];
    alignas(16) int16_t quant[64 + 8];
};

// Runs through all six remainders with all 255 non-zero weights. A flat matrix cannot reveal
// weights taken from the wrong position, hence the random matrix afterwards.
TEST(BuildScaleTables8x8, EverySlotEqualsTheDivisionForEveryWeight) {
    ForEachSlot([&](CpuDispatchSlot) {
        for (int r = 0; r <= 5; ++r)
            for (int m = 1; m <= 255; ++m) {
                uint8_t matrix[8 * 11];
                std::fill(matrix, matrix + sizeof matrix, static_cast<uint8_t>(m));
                Tables t;
                ASSERT_EQ(BuildScaleTables8x8(matrix, 8, t.dequant, t.quant, r), PRIM_OK);
                for (int k = 0; k < 64; ++k) {
                    const int c = Class8x8(k / 8, k % 8);
                    ASSERT_EQ(t.dequant[k], NormAdjust8x8[r][c] * m);
                    ASSERT_EQ(t.quant[k], QuantFactors8x8[r][c] / m) << "r " << r << " m " << m;
                }
            }
        std::mt19937 rng(1);
        uint8_t matrix[8 * 11];
        // Adding 1 after the modulo keeps the weights within 1 to 255, as 0 is rejected.
        for (uint8_t& w : matrix) w = static_cast<uint8_t>(1 + rng() % 255);
        Tables t;
        ASSERT_EQ(BuildScaleTables8x8(matrix, 11, t.dequant, t.quant, 3), PRIM_OK);
        // With a stride of 11 the weight for k = 9 (row 1, column 1) lies at index 12, so code
        // that ignored the stride would divide by the wrong weight.
        for (int k = 0; k < 64; ++k) ASSERT_EQ(t.quant[k], QuantFactors8x8[3][Class8x8(k / 8, k % 8)] / matrix[(k / 8) * 11 + k % 8]);
    });
}

TEST(BuildScaleTables8x8, WorkedValuesAndBadArguments) {
    ForEachSlot([&](CpuDispatchSlot) {
        uint8_t matrix[64];
        Tables t;
        std::fill(matrix, matrix + 64, 16);
        ASSERT_EQ(BuildScaleTables8x8(matrix, 8, t.dequant, t.quant, 0), PRIM_OK);
        // Dequantiser entries are factor times weight: 20 * 16 = 320 here, 19 * 16 = 304 at
        // position 1 and 32 * 16 = 512 at position 18. Quantiser entries are divided by the weight
        // instead, and truncated.
        EXPECT_EQ(t.dequant[0], 320);
        EXPECT_EQ(t.quant[0], 819);
        EXPECT_EQ(t.dequant[1], 304);
        EXPECT_EQ(t.quant[1], 763);
        EXPECT_EQ(t.dequant[18], 512);
        EXPECT_EQ(t.quant[18], 1310);
        std::fill(matrix, matrix + 64, 1);
        ASSERT_EQ(BuildScaleTables8x8(matrix, 8, t.dequant, t.quant, 5), PRIM_OK);
        EXPECT_EQ(t.quant[0], 7282);
        EXPECT_EQ(t.dequant[0], 36);
        // The largest weight gives the smallest quantiser entry, 51, and a dequantiser entry of 20
        // * 255 = 5100.
        matrix[0] = 255;
        ASSERT_EQ(BuildScaleTables8x8(matrix, 8, t.dequant, t.quant, 0), PRIM_OK);
        EXPECT_EQ(t.quant[0], 51);
        EXPECT_EQ(t.dequant[0], 5100);

        std::fill(t.quant, t.quant + 64, int16_t{7});
        std::fill(t.dequant, t.dequant + 64, uint16_t{7});
        EXPECT_EQ(BuildScaleTables8x8(matrix, 8, t.dequant, t.quant, 6), PRIM_ERR_SCALING_INDEX);
        EXPECT_EQ(BuildScaleTables8x8(matrix, 8, t.dequant, t.quant, -1), PRIM_ERR_SCALING_INDEX);
        // Both a null pointer and a bad index are passed, which fixes the order of the checks:
        // null is reported first.
        EXPECT_EQ(BuildScaleTables8x8(matrix, 8, t.dequant, nullptr, 9), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(BuildScaleTables8x8(nullptr, 8, t.dequant, t.quant, 0), PRIM_ERR_NULL_POINTER);
        matrix[63] = 0;  // a weight of 0 would divide by zero
        EXPECT_EQ(BuildScaleTables8x8(matrix, 8, t.dequant, t.quant, 0), PRIM_ERR_OUT_OF_RANGE);
        // All five rejected calls must have left both tables alone. The zero weight sits in the
        // last position, so storing entries while still validating weights would show up here.
        EXPECT_EQ(std::count(t.quant, t.quant + 64, 7), 64);
        EXPECT_EQ(std::count(t.dequant, t.dequant + 64, 7), 64);
    });
}

TEST(Transform8x8, ForwardEverySlotMatchesTheReferenceAlignedOrNot) {
    // The generator lives outside the slot loop, so each slot continues the sequence and gets
    // blocks of its own.
    std::mt19937 rng(8);
    ForEachSlot([&](CpuDispatchSlot) {
        for (int n = 0; n < 200; ++n) {
            const auto residual = ResidualBlock(rng, n % 5);
            g_inRange = true;
            const auto expected = RowsThenColumns(std::vector<int32_t>(residual.begin(), residual.end()), RefForward8);
            ASSERT_TRUE(g_inRange);
            alignas(16) int16_t storage[64 + 8];
            // Gives offsets of 0, 1, 4 or 5 elements, that is 0, 2, 8 or 10 bytes past a 16-byte
            // boundary. The largest, 5 + 64, still fits the 72 elements.
            int16_t* block = storage + (n % 2) * 4 + (n % 3 == 0);
            std::copy(residual.begin(), residual.end(), block);
            ASSERT_EQ(ForwardTransform8x8(block), PRIM_OK);
            for (int k = 0; k < 64; ++k) ASSERT_EQ(block[k], expected[k]) << k;
        }
    });
}

TEST(Transform8x8, WorkedExamples) {
    ForEachSlot([&](CpuDispatchSlot) {
        int16_t block[64];
        for (int16_t v : {255, -255}) {
            std::fill(block, block + 64, v);
            ASSERT_EQ(ForwardTransform8x8(block), PRIM_OK);
            // Each pass multiplies a constant by 8: 255 becomes 2040, then 16320. All differences
            // vanish, so the other 63 outputs are 0.
            EXPECT_EQ(block[0], 64 * v);
            EXPECT_EQ(std::count(block + 1, block + 64, 0), 63);
        }
        std::fill(block, block + 64, 0);
        block[0] = 1;
        ASSERT_EQ(ForwardTransform8x8(block), PRIM_OK);
        // One pass turns a lone leading 1 into 1, 1, 1, 1, 1, 1, 0, 0, because 1 >> 1 and 1 >> 2
        // are 0; the column pass does the same again.
        for (int k = 0; k < 64; ++k) EXPECT_EQ(block[k], (k / 8 < 6 && k % 8 < 6) ? 1 : 0);
        std::fill(block, block + 64, 0);
        block[1] = 1;
        ASSERT_EQ(ForwardTransform8x8(block), PRIM_OK);
        // Shows that shifts round towards minus infinity. The row pass leaves -1 in column 3; in
        // the column pass b[4] is -1 + (-1 >> 1) = -2, which becomes output 1, while output 5 is
        // -1 - (-1 >> 2) = 0.
        EXPECT_EQ(block[11], -2);
        EXPECT_EQ(block[43], 0);
        for (int k = 0; k < 64; ++k) block[k] = static_cast<int16_t>(k % 8);
        ASSERT_EQ(ForwardTransform8x8(block), PRIM_OK);
        // The row pass turns 0 to 7 into 28, -20, 0, -1, 0, 1, 0, -1 in every row. Equal rows make
        // each column constant, so the second pass multiplies by 8 and leaves only row 0.
        const int16_t row0[8] = {224, -160, 0, -8, 0, 8, 0, -8};
        EXPECT_TRUE(std::equal(block, block + 8, row0));
        EXPECT_EQ(std::count(block + 8, block + 64, 0), 56);

        uint8_t pred[64], dst[8 * 12];
        struct Case {
            int16_t c0, c1;
            uint8_t pred;
            uint8_t row[8];
        };
        // The DC cases pin the rounding (c0 + 32) >> 6: 64 gives 1, -32 gives 0, -33 gives -1, and
        // 640 gives 10, which clips 260 to 255. The last case pins the horizontal basis: 96 rounds
        // to 2, -96 to -1.
        for (const Case& c : {Case{64, 0, 100, {101, 101, 101, 101, 101, 101, 101, 101}},
                              Case{-32, 0, 100, {100, 100, 100, 100, 100, 100, 100, 100}},
                              Case{-33, 0, 100, {99, 99, 99, 99, 99, 99, 99, 99}},
                              Case{640, 0, 250, {255, 255, 255, 255, 255, 255, 255, 255}},
                              Case{0, 64, 100, {102, 101, 101, 100, 100, 99, 99, 99}}}) {
            std::fill(block, block + 64, 0);
            block[0] = c.c0;
            block[1] = c.c1;
            std::fill(pred, pred + 64, c.pred);
            std::fill(dst, dst + sizeof dst, 0xa5);
            ASSERT_EQ(InverseTransformAdd8x8(pred, 8, block, dst, 12), PRIM_OK);
            for (int y = 0; y < 8; ++y) {
                EXPECT_TRUE(std::equal(dst + 12 * y, dst + 12 * y + 8, c.row));
                // The destination step is 12, so four bytes after each row of eight must keep
                // their filler.
                EXPECT_EQ(std::count(dst + 12 * y + 8, dst + 12 * y + 12, 0xa5), 4);
            }
        }
        EXPECT_EQ(ForwardTransform8x8(nullptr), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(InverseTransformAdd8x8(nullptr, 8, block, dst, 8), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(InverseTransformAdd8x8(pred, 8, nullptr, dst, 8), PRIM_ERR_NULL_POINTER);
        EXPECT_EQ(InverseTransformAdd8x8(pred, 8, block, nullptr, 8), PRIM_ERR_NULL_POINTER);
    });
}

// The 8x8 path as the macroblock engine runs it: forward, quantise,
// dequantise, reconstruct; every stage against the standard's equations.
TEST(Transform8x8, RoundTripEverySlotMatchesTheStandardForEveryQp) {
    std::mt19937 rng(12);
    uint16_t zigzagPos[64], fieldPos[64];
    for (int i = 0; i < 64; ++i) {
        // Inverts the scan tables: they list the raster index for each scan place, while the
        // quantiser is handed the scan place for each raster index.
        zigzagPos[ZigzagScan8x8[i]] = static_cast<uint16_t>(i);
        fieldPos[FieldScan8x8[i]] = static_cast<uint16_t>(i);
    }
    ForEachSlot([&](CpuDispatchSlot) {
        for (int n = 0; n < 24; ++n) {
            uint8_t matrix[64];
            for (uint8_t& w : matrix) w = static_cast<uint8_t>(n % 3 == 0 ? 16 : 8 + rng() % 40);
            const auto residual = ResidualBlock(rng, n % 5);
            // Taken from the reference, so a fault in ForwardTransform8x8 cannot spill into the
            // later stages tested here.
            const auto coeffs = RowsThenColumns(std::vector<int32_t>(residual.begin(), residual.end()), RefForward8);
            for (int qp = 0; qp <= 51; ++qp)
                for (int intra = 0; intra < 2; ++intra) {
                    const int qpRem = qp % 6, qpPer = qp / 6;
                    // Alternating on n + qp lets each qp meet both scans over the 24 rounds.
                    const uint16_t* scanPos = (n + qp) % 2 ? zigzagPos : fieldPos;
                    Tables t;
                    ASSERT_EQ(BuildScaleTables8x8(matrix, 8, t.dequant, t.quant, qpRem), PRIM_OK);
                    // Reference quantisation and clause 8.5.13.1 scaling.
                    std::vector<int32_t> levels(64), scaled(64);
                    int count = 0, last = 0;
                    g_inRange = true;
                    for (int k = 0; k < 64; ++k) {
                        const int32_t mf = QuantFactors8x8[qpRem][Class8x8(k / 8, k % 8)] / matrix[k];
                        // Works on the magnitude and restores the sign afterwards, so rounding is
                        // symmetric about zero. The added term is about a third of a step for
                        // intra and a sixth for inter. With mf 819 and qpPer 0, a coefficient of 4
                        // gives (3276 + 1364) >> 12 = 1 for intra but (3276 + 684) >> 12 = 0 for
                        // inter.
                        const int32_t v = (std::abs(coeffs[k]) * mf + ((intra ? 682 : 342) << (qpPer + 1))) >> (qpPer + 12);
                        levels[k] = Check16(coeffs[k] < 0 ? -v : v);
                        if (v) ++count, last = std::max<int>(last, scanPos[k]);
                        const int32_t ls = matrix[k] * NormAdjust8x8[qpRem][Class8x8(k / 8, k % 8)];
                        // From qp 36 the scale is a whole left shift; below that it is a right
                        // shift with half added first.
                        scaled[k] = Check16(qp >= 36 ? (levels[k] * ls) << (qp / 6 - 6)
                                                     : (levels[k] * ls + (1 << (5 - qp / 6))) >> (6 - qp / 6));
                    }
                    const auto h = RowsThenColumns(scaled, RefInverse8);
                    ASSERT_TRUE(g_inRange) << "qp " << qp;

                    alignas(16) int16_t storage[64 + 8];
                    int16_t* block = storage + (qp % 2);  // odd qps: unaligned arrays
                    std::copy(coeffs.begin(), coeffs.end(), block);
                    int32_t nnz = 99, lastPos = 99;
                    int16_t separate[64];
                    // Runs once into a separate array and then in place; the first call must leave
                    // block intact for the second to see the same input.
                    ASSERT_EQ(Quant8x8(block, separate, qpPer, intra, scanPos, t.quant, &nnz, &lastPos), PRIM_OK);
                    ASSERT_EQ(Quant8x8(block, block, qpPer, intra, scanPos, t.quant, &nnz, &lastPos), PRIM_OK);
                    ASSERT_TRUE(std::equal(block, block + 64, separate));
                    for (int k = 0; k < 64; ++k) ASSERT_EQ(block[k], levels[k]) << "qp " << qp << " k " << k;
                    // The sign of nnz carries a flag: negative means that the DC level is
                    // non-zero.
                    ASSERT_EQ(nnz, levels[0] ? -count : count);
                    ASSERT_EQ(lastPos, last);
                    ASSERT_EQ(Dequant8x8(block, qpPer, t.dequant), PRIM_OK);
                    for (int k = 0; k < 64; ++k) ASSERT_EQ(block[k], scaled[k]) << "qp " << qp;
                    uint8_t pred[16 * 8], dst[16 * 8];
                    primtest::FillRandom(pred, sizeof pred, static_cast<uint32_t>(qp * 97 + n));
                    std::copy(pred, pred + sizeof pred, dst);
                    ASSERT_EQ(InverseTransformAdd8x8(pred, 16, block, dst, 16), PRIM_OK);
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 16; ++x) {
                            // Columns 8 to 15 get no residual, so there dst must still equal the
                            // prediction it was copied from.
                            const int v = pred[16 * y + x] + (x < 8 ? (h[8 * y + x] + 32) >> 6 : 0);
                            ASSERT_EQ(dst[16 * y + x], std::min(255, std::max(0, v))) << "qp " << qp;
                        }
                    // In place over the prediction.
                    std::copy(scaled.begin(), scaled.end(), block);
                    // Source and destination are the same memory here, so a row must be read
                    // before it is overwritten. dst still holds the result of the separate run.
                    ASSERT_EQ(InverseTransformAdd8x8(pred, 16, block, pred, 16), PRIM_OK);
                    ASSERT_TRUE(std::equal(pred, pred + sizeof pred, dst));
                }
        }
    });
}

TEST(Transform8x8, QuantWorkedValuesAndBadArguments) {
    ForEachSlot([&](CpuDispatchSlot) {
        int16_t quant[64], coeffs[64] = {}, levels[64];
        uint16_t scanPos[64], dequant[64];
        // A reversed scan puts index 0 at place 63, which tells the reported place apart from the
        // raster index.
        for (int k = 0; k < 64; ++k) scanPos[k] = static_cast<uint16_t>(63 - k);
        std::fill(quant, quant + 64, int16_t{819});
        int32_t nnz, last;
        struct Case {
            int16_t u;
            int qpPer, intra;
            int16_t level;
        };
        // The cases sit on either side of the rounding threshold. At qpPer 2 a level needs 16384:
        // intra 14 gives 11466 + 5456 = 16922 and passes, 13 gives 16103 and does not; inter 17
        // gives 16659, 16 only 15840.
        for (const Case& c : {Case{4, 0, 1, 1}, Case{4, 0, 0, 0}, Case{5, 0, 1, 1}, Case{5, 0, 0, 1}, Case{-4, 0, 1, -1},
                              Case{-4, 0, 0, 0}, Case{14, 2, 1, 1}, Case{13, 2, 1, 0}, Case{17, 2, 0, 1}, Case{16, 2, 0, 0}}) {
            coeffs[0] = c.u;
            ASSERT_EQ(Quant8x8(coeffs, levels, c.qpPer, c.intra, scanPos, quant, &nnz, &last), PRIM_OK);
            EXPECT_EQ(levels[0], c.level) << c.u;
            EXPECT_EQ(nnz, c.level ? -1 : 0);
            EXPECT_EQ(last, c.level ? 63 : 0);
        }
        // With only index 1 set, nnz turns positive and the last place is 63 - 1 = 62.
        coeffs[0] = 0;
        coeffs[1] = 100;
        ASSERT_EQ(Quant8x8(coeffs, levels, 0, 1, scanPos, quant, &nnz, &last), PRIM_OK);
        EXPECT_EQ(nnz, 1);
        EXPECT_EQ(last, 62);
        EXPECT_EQ(Quant8x8(coeffs, levels, 9, 1, scanPos, quant, &nnz, &last), PRIM_ERR_SCALING_INDEX);
        EXPECT_EQ(Quant8x8(coeffs, levels, -1, 1, scanPos, quant, &nnz, &last), PRIM_ERR_SCALING_INDEX);
        EXPECT_EQ(Quant8x8(coeffs, levels, 9, 1, scanPos, quant, nullptr, &last), PRIM_ERR_NULL_POINTER);

        std::fill(dequant, dequant + 64, uint16_t{320});
        // At qpPer 0 one level gives (320 + 32) >> 6 = 5, and its negative (-320 + 32) >> 6 = -5,
        // the exact -4.5 being rounded down. From qpPer 6 on the value doubles with each step.
        for (auto [qpPer, value] : {std::pair{0, 5}, {3, 40}, {5, 160}, {6, 320}, {8, 1280}})
            for (int sign : {1, -1}) {
                int16_t c[64] = {};
                c[0] = static_cast<int16_t>(sign);
                ASSERT_EQ(Dequant8x8(c, qpPer, dequant), PRIM_OK);
                EXPECT_EQ(c[0], sign * value);
            }
        int16_t c[64] = {3};
        EXPECT_EQ(Dequant8x8(c, 9, dequant), PRIM_ERR_SCALING_INDEX);
        EXPECT_EQ(Dequant8x8(c, -1, dequant), PRIM_ERR_SCALING_INDEX);
        EXPECT_EQ(Dequant8x8(c, 9, nullptr), PRIM_ERR_NULL_POINTER);
        // The rejected calls must not have scaled the array in place.
        EXPECT_EQ(c[0], 3);
    });
}

}  // namespace
