// The row kernels of the general resize engine on their stated values:
// rounding half up, clamping after truncation, identities at the taps, and
// nothing written for empty counts or the fourth value of 3-of-4 pixels.
#include "resize/ResizeRowKernels.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The horizontal pass applies weights that sum to 16384 and keeps 6 fraction bits, so an unchanged
// pixel p is buffered as p * 64. The vertical pass receives that buffer as both of its rows, so wy
// cannot alter the value and only the final rounding shows.
TEST(ResizeRowKernelsTest, LinearEightBitRoundsHalfUpAndNeverOverflows) {
    struct Case {
        uint8_t p0, p1;
        uint16_t w0, w1, wy;
        uint16_t buffered;
        uint8_t out;
    };
    // Second case: (0 * 8192 + 1 * 8192) / 256 = 32, and 32 / 64 = 0.5 is written as 1. Third
    // case: 96 / 64 = 1.5 is written as 2.
    const Case cases[] = {
        {77, 200, 16384, 0, 0, 77 * 64, 77},  // identity
        {0, 1, 8192, 8192, 0, 32, 1},         // one half rounds up
        {1, 2, 8192, 8192, 0, 96, 2},
        {255, 255, 3, 16381, 16000, 16320, 255},
    };
    for (const Case& c : cases) {
        const uint8_t src[2] = {c.p0, c.p1};
        const int32_t offset = 0;
        const uint16_t weights[2] = {c.w0, c.w1};
        // The second element is a sentinel: with a count of 1 the pass must leave it alone, as it
        // must the 0xee in out.
        uint16_t buffer[2] = {0, 0xbeef};
        LinearHorInt<uint8_t>(src, 1, 1, 1, &offset, weights, buffer);
        EXPECT_EQ(c.buffered, buffer[0]);
        EXPECT_EQ(0xbeef, buffer[1]);
        uint8_t out[2] = {0, 0xee};
        LinearVerInt<uint8_t, false>(out, 1, c.wy, buffer, buffer);
        EXPECT_EQ(c.out, out[0]);
        EXPECT_EQ(0xee, out[1]);
    }
    // All-65535 16-bit rows stay 65535.
    const uint16_t src16[2] = {65535, 65535};
    const int32_t offset = 0;
    // The weights sum to 16384 again. The buffer is only 16 bits wide, so rounding a full-scale
    // sample up past 65535 in either pass would wrap to a small value.
    const uint16_t weights[2] = {5000, 11384};
    uint16_t buffer[1];
    LinearHorInt<uint16_t>(src16, 1, 1, 1, &offset, weights, buffer);
    uint16_t out16[1];
    LinearVerInt<uint16_t, false>(out16, 1, 9000, buffer, buffer);
    EXPECT_EQ(65535, out16[0]);
}

TEST(ResizeRowKernelsTest, CubicVerticalValues) {
    struct Case {
        float r[4];
        float t;
        uint8_t out;
    };
    // The cubic passes through the four rows at t = -1, 0, 1 and 2. At 0.25 the last two rows
    // weigh 0.2734 and -0.0391, so {0, 0, 255, 255} gives 0.2344 * 255 = 59.8, written as 60.
    const Case cases[] = {
        {{0, 0, 255, 255}, 0.5f, 128},  {{0, 0, 255, 255}, 0.25f, 60}, {{0, 255, 255, 0}, 0.5f, 255},
        {{255, 0, 0, 255}, 0.5f, 0},    {{10, 20, 30, 40}, 0.25f, 23}, {{10, 20, 30, 40}, -1.0f, 10},
        {{10, 20, 30, 40}, 0.0f, 20},   {{10, 20, 30, 40}, 1.0f, 30},  {{10, 20, 30, 40}, 2.0f, 40},
    };
    for (const Case& c : cases) {
        uint8_t out[2] = {0, 0xee};
        CubicVer<uint8_t, false>(out, 1, c.t, &c.r[0], &c.r[1], &c.r[2], &c.r[3]);
        EXPECT_EQ(c.out, out[0]) << c.t;
        EXPECT_EQ(0xee, out[1]);
    }
    // At t = 0.5 the weights are -1/16, 9/16, 9/16, -1/16, so these rows reach 1.125 * 65535,
    // about 73727, and must be clamped.
    const float hi[4] = {0, 65535, 65535, 0};
    uint16_t out16;
    CubicVer<uint16_t, false>(&out16, 1, 0.5f, &hi[0], &hi[1], &hi[2], &hi[3]);
    EXPECT_EQ(65535, out16);
    const float big[4] = {-1e6f, -1e6f, 1e6f, 1e6f};
    float outF;
    CubicVer<float, false>(&outF, 1, 0.5f, &big[0], &big[1], &big[2], &big[3]);
    EXPECT_EQ(0.0f, outF);  // unclamped float values pass through
}

TEST(ResizeRowKernelsTest, LanczosEdgeTapsAndClamp) {
    // Source pixel i holds the value i (the row starts at index 2 of the
    // array), so a one-hot weight shows which pixel a tap reads.
    float row[12];
    for (int i = 0; i < 12; ++i) row[i] = static_cast<float>(i - 2);
    struct Case {
        int32_t centre, colsLeft, colsRight;
        float taps[6];  // pixel index read by each tap
    };
    // Taps read centre - 2 to centre + 3, held between -colsLeft and colsRight - 1. With centre 0
    // and colsLeft 1, the wanted -2 becomes -1 and the rest stay.
    const Case cases[] = {
        {0, 0, 10, {0, 0, 0, 1, 2, 3}},  {1, 0, 10, {0, 0, 1, 2, 3, 4}},  {0, 1, 10, {-1, -1, 0, 1, 2, 3}},
        {0, 5, 10, {-2, -1, 0, 1, 2, 3}}, {9, 5, 10, {7, 8, 9, 9, 9, 9}}, {8, 5, 10, {6, 7, 8, 9, 9, 9}},
        {7, 5, 10, {5, 6, 7, 8, 9, 9}},
    };
    for (const Case& c : cases)
        for (int tap = 0; tap < 6; ++tap) {
            float weights[6] = {0, 0, 0, 0, 0, 0};
            weights[tap] = 1.0f;
            float out[2] = {0, -7};
            LanczosHor(row + 2, 1, 1, &c.centre, weights, out, 1, c.colsLeft, c.colsRight);
            EXPECT_EQ(c.taps[tap], out[0]) << "centre " << c.centre << " left " << c.colsLeft << " tap " << tap;
            EXPECT_EQ(-7, out[1]);
        }
    // The weights sum to 1, but the negative pair can push a result out of range: the first case
    // reaches -0.4 * 255 = -102, the second 1.4 * 255 = 357.
    const float w[6] = {0.1f, -0.2f, 0.6f, 0.6f, -0.2f, 0.1f};
    struct Vertical {
        float v[6];
        uint8_t out;
    };
    for (const Vertical& c : {Vertical{{0, 255, 0, 0, 255, 0}, 0}, Vertical{{255, 0, 255, 255, 0, 255}, 255},
                              Vertical{{100, 100, 100, 100, 100, 100}, 100}}) {
        const float* rows[6] = {&c.v[0], &c.v[1], &c.v[2], &c.v[3], &c.v[4], &c.v[5]};
        uint8_t out = 1;
        LanczosVer<uint8_t, false>(&out, 1, w, rows);
        EXPECT_EQ(c.out, out);
    }
}

// A buffered 640 is 10 * 64. The row r holds three values for each of two pixels, while the output
// advances by four bytes per pixel.
TEST(ResizeRowKernelsTest, EmptyCountsAndThreeOfFourWriteNothingExtra) {
    const uint16_t r[6] = {640, 640, 640, 640, 640, 640};
    std::vector<uint8_t> out(8, 0xee);
    LinearVerInt<uint8_t, false>(out.data(), 0, 0, r, r);
    LinearVerInt<uint8_t, false>(out.data(), -3, 0, r, r);
    for (uint8_t v : out) EXPECT_EQ(0xee, v);
    LinearVerInt<uint8_t, true>(out.data(), 2, 0, r, r);
    EXPECT_EQ((std::vector<uint8_t>{10, 10, 10, 0xee, 10, 10, 10, 0xee}), out);
}

}  // namespace
