// Plain reference of the chroma eighth-sample interpolation (bilinear).
#include "mc/MotionCompensation.h"

#include <cstddef>
#include <cstring>

namespace {

// One row of a block of 2, 4, 8 or 16 columns, each width a copy of its own.
inline void CopyRow(const uint8_t* src, uint8_t* dst, int32_t width) {
    // A constant size lets the compiler turn the copy into a few moves; width 2 takes the default.
    switch (width) {
        case 16: std::memcpy(dst, src, 16); break;
        case 8: std::memcpy(dst, src, 8); break;
        case 4: std::memcpy(dst, src, 4); break;
        default: std::memcpy(dst, src, static_cast<size_t>(width)); break;
    }
}

// The weighted rows of a block of W columns (a width the compiler knows
// runs the columns side by side; every sum before the shift fits in 16
// bits).
template <int32_t W>
inline void BilinearRows(const uint8_t* __restrict src, int32_t srcStep, uint8_t* __restrict dst, int32_t dstStep,
                         int32_t dx, int32_t dy, int32_t width, int32_t height) {
    // The four weights add up to 64 for any dx and dy. With dx 3 and dy 2 they are 5 * 6 = 30, 3 *
    // 6 = 18, 5 * 2 = 10 and 3 * 2 = 6.
    const uint16_t wa = static_cast<uint16_t>((8 - dx) * (8 - dy)), wb = static_cast<uint16_t>(dx * (8 - dy)),
                   wc = static_cast<uint16_t>((8 - dx) * dy), wd = static_cast<uint16_t>(dx * dy);
    // W of 0 means the width is known only at run time.
    const int32_t columns = W > 0 ? W : width;
    for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) {
        // The row below and the column to the right are read even where their weight is 0, so
        // height + 1 rows of width + 1 samples must be readable.
        const uint8_t* below = src + srcStep;
        // Adding 32 rounds to nearest before the division by 64. Samples 100, 140 above 60, 80
        // with weights 30, 18, 10, 6 give 6600, and 6632 >> 6 is 103. The largest sum, 64 * 255 +
        // 32 = 16352, shifts down to 255, so no clipping is needed.
        for (int32_t x = 0; x < columns; ++x)
            dst[x] = static_cast<uint8_t>(
                static_cast<uint16_t>(wa * src[x] + wb * src[x + 1] + wc * below[x] + wd * below[x + 1] + 32) >> 6);
    }
}

}  // namespace

// Tests nothing itself, so callers must have validated the arguments. Source and destination must
// not overlap.
void InterpolateChromaBlock_Generic(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t dx,
                                    int32_t dy, int32_t width, int32_t height) {
    // At a full-sample position the weights are 64, 0, 0 and 0: the block is
    // the samples themselves (most chroma blocks of a still or panning scene).
    if ((dx | dy) == 0) {
        for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) CopyRow(src, dst, width);
        return;
    }
    // Widths 2 and 16 share the run-time version.
    switch (width) {
        case 8: BilinearRows<8>(src, srcStep, dst, dstStep, dx, dy, width, height); break;
        case 4: BilinearRows<4>(src, srcStep, dst, dstStep, dx, dy, width, height); break;
        default: BilinearRows<0>(src, srcStep, dst, dstStep, dx, dy, width, height); break;
    }
}

PrimStatus InterpolateChroma_Generic(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t dx,
                                     int32_t dy, int32_t width, int32_t height) {
    const PrimStatus status = CheckInterpolateChromaArgs(src, srcStep, dst, dstStep, dx, dy, width, height);
    if (status != PRIM_OK) return status;
    InterpolateChromaBlock_Generic(src, srcStep, dst, dstStep, dx, dy, width, height);
    return PRIM_OK;
}

// Both planes share one step, offset and size; a failed check returns before either is written.
PrimStatus InterpolateChromaPlanes_Generic(const uint8_t* const* src, int32_t srcStep, uint8_t* const* dst,
                                           int32_t dstStep, int32_t dx, int32_t dy, int32_t width, int32_t height) {
    const PrimStatus status = CheckInterpolateChromaPlanesArgs(src, srcStep, dst, dstStep, dx, dy, width, height);
    if (status != PRIM_OK) return status;
    for (int plane = 0; plane < 2; ++plane)
        InterpolateChromaBlock_Generic(src[plane], srcStep, dst[plane], dstStep, dx, dy, width, height);
    return PRIM_OK;
}

PrimStatus InterpolateChromaPlanes8x8_Generic(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, uint8_t* dst,
                                              int32_t dx, int32_t dy) {
    const PrimStatus status = CheckInterpolateChromaPlanes8x8Args(cb, cr, srcStep, dst, dx, dy);
    if (status != PRIM_OK) return status;
    InterpolateChromaBlock_Generic(cb, srcStep, dst, 16, dx, dy, 8, 8);
    // The second block starts 8 rows of 16 bytes further on, at 128. Each block fills the left
    // eight bytes of its rows and leaves the other eight untouched.
    InterpolateChromaBlock_Generic(cr, srcStep, dst + 128, 16, dx, dy, 8, 8);
    return PRIM_OK;
}

// src holds both planes of the first read, then both of the second; fractions holds dx and dy of
// the first read, then of the second.
PrimStatus InterpolateChromaPlanesAveraged_Generic(const uint8_t* const* src, int32_t srcStep, uint8_t* const* dst,
                                                   int32_t dstStep, const int32_t* fractions, int32_t width,
                                                   int32_t height) {
    const PrimStatus status =
        CheckInterpolateChromaPlanesAveragedArgs(src, srcStep, dst, dstStep, fractions, width, height);
    if (status != PRIM_OK) return status;
    for (int plane = 0; plane < 2; ++plane) {
        // Scratch blocks have a step of 16, so width and height may not exceed 16.
        uint8_t blocks[2][16 * 16];
        for (int read = 0; read < 2; ++read)
            InterpolateChromaBlock_Generic(src[2 * read + plane], srcStep, blocks[read], 16, fractions[2 * read],
                                           fractions[2 * read + 1], width, height);
        // Each read is already rounded to bytes before the average, which rounds halves up: 10 and
        // 13 give (10 + 13 + 1) >> 1 = 12. Averaging the unrounded sums instead could change
        // results.
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                dst[plane][static_cast<ptrdiff_t>(y) * dstStep + x] =
                    static_cast<uint8_t>((blocks[0][16 * y + x] + blocks[1][16 * y + x] + 1) >> 1);
    }
    return PRIM_OK;
}
