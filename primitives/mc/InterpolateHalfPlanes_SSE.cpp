// The SSE slot builds the half-sample planes from its own interpolation
// kernels (64-bit registers), a 16x8 tile at a time.
#include "mc/MotionCompensation.h"

#include <cstddef>

PrimStatus InterpolateHalfPlanes_SSE(const uint8_t* src, int32_t step, uint8_t* horizontal, uint8_t* vertical,
                                     uint8_t* centre, int32_t width, int32_t rows) {
    const PrimStatus status = CheckInterpolateHalfPlanesArgs(src, step, horizontal, vertical, centre, width, rows);
    if (status != PRIM_OK) return status;
    uint8_t* const planes[3] = {horizontal, vertical, centre};
    static const int32_t kFraction[3][2] = {{2, 0}, {0, 2}, {2, 2}};
    for (int32_t y = 0; y < rows; y += 8)
        for (int k = 0; k < 3; ++k)
            for (int32_t x = 0; x < width; x += 16) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(y) * step + x;
                InterpolateLuma_SSE(src + at, step, planes[k] + at, step, kFraction[k][0], kFraction[k][1], 16, 8);
            }
    return PRIM_OK;
}
