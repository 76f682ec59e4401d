// Plain reference of the half-sample planes: the six-tap equations, the
// centre from the unrounded horizontal intermediates, each of those made
// once per row.
#include "mc/MotionCompensation.h"

#include <cstddef>

namespace {

inline uint8_t Clip1(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline int32_t Tap6(const uint8_t* p, ptrdiff_t stride) {
    return p[-2 * stride] - 5 * p[-stride] + 20 * p[0] + 20 * p[stride] - 5 * p[2 * stride] + p[3 * stride];
}

// One strip of kStrip columns, every row. Per strip, the horizontal sums of
// the last six rows in a ring, taken in turn: once row y + 3 is in, row y
// has all it needs. A strip of a fixed width, and planes that overlap
// neither the source nor each other, let the compiler run each row's
// columns side by side; every six-tap sum of eight-bit samples lies in
// [-2550, 10710] and the sum of two in 16 bits too, so the ring and the
// pairs of the centre's taps are 16-bit values, twice the columns a vector
// (only the centre's own sum needs 32 bits). Apart from the entry: inlined,
// the planes' promise of no overlap is lost and the loops run a column at a
// time.
constexpr int32_t kStrip = 16;

inline void HorizontalSums(const uint8_t* p, int16_t* sums) {
    for (int32_t x = 0; x < kStrip; ++x) sums[x] = static_cast<int16_t>(Tap6(p + x, 1));
}

[[gnu::noinline]] void HalfPlanesStrip(const uint8_t* __restrict src, ptrdiff_t step, uint8_t* __restrict horizontal,
                                       uint8_t* __restrict vertical, uint8_t* __restrict centre, int32_t rows) {
    int16_t ring[6][kStrip];
    // Rows y - 2 .. y + 3 of output row y.
    int16_t *s0 = ring[0], *s1 = ring[1], *s2 = ring[2], *s3 = ring[3], *s4 = ring[4], *s5 = ring[5];
    HorizontalSums(src - 2 * step, s0);
    HorizontalSums(src - step, s1);
    HorizontalSums(src, s2);
    HorizontalSums(src + step, s3);
    HorizontalSums(src + 2 * step, s4);
    for (int32_t y = 0; y < rows; ++y) {
        const ptrdiff_t at = y * step;
        HorizontalSums(src + at + 3 * step, s5);
        for (int32_t x = 0; x < kStrip; ++x) {
            horizontal[at + x] = Clip1(static_cast<int16_t>(s2[x] + 16) >> 5);
            vertical[at + x] = Clip1(static_cast<int16_t>(Tap6(src + at + x, step) + 16) >> 5);
            const int16_t outer = static_cast<int16_t>(s0[x] + s5[x]), inner = static_cast<int16_t>(s1[x] + s4[x]),
                          middle = static_cast<int16_t>(s2[x] + s3[x]);
            const int32_t j1 = outer - 5 * inner + 20 * middle;
            centre[at + x] = Clip1((j1 + 512) >> 10);
        }
        int16_t* const oldest = s0;
        s0 = s1;
        s1 = s2;
        s2 = s3;
        s3 = s4;
        s4 = s5;
        s5 = oldest;
    }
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
    // Width is a multiple of the strip's.
    for (int32_t x0 = 0; x0 < width; x0 += kStrip)
        HalfPlanesStrip(src + x0, step, horizontal + x0, vertical + x0, centre + x0, rows);
    return PRIM_OK;
}
