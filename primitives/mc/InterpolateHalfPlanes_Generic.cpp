// Plain reference of the half-sample planes: the six-tap equations per
// sample, the centre from the unrounded horizontal intermediates.
#include "mc/MotionCompensation.h"

#include <cstddef>

namespace {

inline uint8_t Clip1(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline int32_t Tap6(const uint8_t* p, int32_t stride) {
    return p[-2 * stride] - 5 * p[-stride] + 20 * p[0] + 20 * p[stride] - 5 * p[2 * stride] + p[3 * stride];
}

}  // namespace

PrimStatus CheckInterpolateHalfPlanesArgs(const void* src, int32_t step, const void* horizontal,
                                          const void* vertical, const void* centre, int32_t width, int32_t rows) {
    if (!src || !horizontal || !vertical || !centre) return PRIM_ERR_NULL_POINTER;
    if (width <= 0 || width % 16 != 0 || rows <= 0 || rows % 8 != 0) return PRIM_ERR_SIZE;
    if (step < width) return PRIM_ERR_STEP;
    return PRIM_OK;
}

PrimStatus InterpolateHalfPlanes_Generic(const uint8_t* src, int32_t step, uint8_t* horizontal, uint8_t* vertical,
                                         uint8_t* centre, int32_t width, int32_t rows) {
    const PrimStatus status = CheckInterpolateHalfPlanesArgs(src, step, horizontal, vertical, centre, width, rows);
    if (status != PRIM_OK) return status;
    for (int32_t y = 0; y < rows; ++y) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) * step;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = src + row + x;
            horizontal[row + x] = Clip1((Tap6(p, 1) + 16) >> 5);
            vertical[row + x] = Clip1((Tap6(p, step) + 16) >> 5);
            const int32_t j1 = Tap6(p - 2 * step, 1) - 5 * Tap6(p - step, 1) + 20 * Tap6(p, 1) +
                               20 * Tap6(p + step, 1) - 5 * Tap6(p + 2 * step, 1) + Tap6(p + 3 * step, 1);
            centre[row + x] = Clip1((j1 + 512) >> 10);
        }
    }
    return PRIM_OK;
}
