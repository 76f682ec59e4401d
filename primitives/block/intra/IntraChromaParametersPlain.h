#pragma once
// The chroma parameters in plain code: the Generic slot's, which the SSE slot
// uses too (inline in both slots' one-call costing).
#include "block/intra/IntraSad.h"

namespace {

[[gnu::always_inline]] inline void IntraChromaParametersPlain(const uint8_t* top, const uint8_t* column, int32_t pitch,
                                                              uint32_t sides, uint8_t* left, uint8_t* dc,
                                                              IntraPlaneRamp* ramp) {
    const bool hasTop = (sides & kIntraSideTop) != 0, hasLeft = (sides & kIntraSideLeft) != 0;
    if (hasLeft)
        for (int i = 0; i < 8; ++i) left[i] = column[i * pitch];
    // Sums of the first and the last four samples of each side (0 where absent).
    int32_t above[2] = {0, 0}, beside[2] = {0, 0};
    if (hasTop) {
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) above[i / 4] += top[i];
    }
    if (hasLeft) {
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) beside[i / 4] += left[i];
    }
    *ramp = {0, 0, 0};
    if (!hasTop && !hasLeft) {
        dc[0] = dc[1] = dc[2] = dc[3] = 128;
        return;
    }
    // The corner quarters average both sides where both are present; the
    // other two take their own side, else the one there is.
    const bool both = hasTop && hasLeft;
    const int32_t s0 = above[0] + beside[0], s3 = above[1] + beside[1];
    dc[0] = static_cast<uint8_t>(both ? (s0 + 4) >> 3 : (s0 + 2) >> 2);
    dc[3] = static_cast<uint8_t>(both ? (s3 + 4) >> 3 : (s3 + 2) >> 2);
    dc[1] = static_cast<uint8_t>(((hasTop ? above[1] : beside[0]) + 2) >> 2);
    dc[2] = static_cast<uint8_t>(((hasLeft ? beside[1] : above[0]) + 2) >> 2);
    if (!both || !(sides & kIntraSideCorner)) return;
    int32_t h = 0, v = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        h += (i + 1) * (top[4 + i] - (i == 3 ? top[-1] : top[2 - i]));
        v += (i + 1) * (left[4 + i] - (i == 3 ? top[-1] : left[2 - i]));
    }
    const int32_t b = (34 * h + 32) >> 6, c = (34 * v + 32) >> 6, a = 16 * (left[7] + top[7]);
    // (a + b (x - 3) + c (y - 3) + 16) >> 5: |b|, |c| <= 1355, so the sums
    // stay within -19000..27200.
    *ramp = {static_cast<int16_t>(a - 3 * b - 3 * c + 16), static_cast<int16_t>(b), static_cast<int16_t>(c)};
}

}  // namespace
