// Plain reference of the chroma eighth-sample interpolation (bilinear).
#include "mc/MotionCompensation.h"

#include <cstring>

namespace {

// One row of a block of 2, 4, 8 or 16 columns, each width a copy of its own.
inline void CopyRow(const uint8_t* src, uint8_t* dst, int32_t width) {
    switch (width) {
        case 16: std::memcpy(dst, src, 16); break;
        case 8: std::memcpy(dst, src, 8); break;
        case 4: std::memcpy(dst, src, 4); break;
        default: std::memcpy(dst, src, static_cast<size_t>(width)); break;
    }
}

}  // namespace

void InterpolateChromaBlock_Generic(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t dx,
                                    int32_t dy, int32_t width, int32_t height) {
    // At a full-sample position the weights are 64, 0, 0 and 0: the block is
    // the samples themselves (most chroma blocks of a still or panning scene).
    if ((dx | dy) == 0) {
        for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) CopyRow(src, dst, width);
        return;
    }
    const int32_t wa = (8 - dx) * (8 - dy), wb = dx * (8 - dy), wc = (8 - dx) * dy, wd = dx * dy;
    for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) {
        const uint8_t* below = src + srcStep;
        for (int32_t x = 0; x < width; ++x)
            dst[x] = static_cast<uint8_t>((wa * src[x] + wb * src[x + 1] + wc * below[x] + wd * below[x + 1] + 32) >> 6);
    }
}

PrimStatus InterpolateChroma_Generic(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t dx,
                                     int32_t dy, int32_t width, int32_t height) {
    const PrimStatus status = CheckInterpolateChromaArgs(src, srcStep, dst, dstStep, dx, dy, width, height);
    if (status != PRIM_OK) return status;
    InterpolateChromaBlock_Generic(src, srcStep, dst, dstStep, dx, dy, width, height);
    return PRIM_OK;
}

PrimStatus InterpolateChromaPlanes_Generic(const uint8_t* const* src, int32_t srcStep, uint8_t* const* dst,
                                           int32_t dstStep, int32_t dx, int32_t dy, int32_t width, int32_t height) {
    const PrimStatus status = CheckInterpolateChromaPlanesArgs(src, srcStep, dst, dstStep, dx, dy, width, height);
    if (status != PRIM_OK) return status;
    for (int plane = 0; plane < 2; ++plane)
        InterpolateChromaBlock_Generic(src[plane], srcStep, dst[plane], dstStep, dx, dy, width, height);
    return PRIM_OK;
}
