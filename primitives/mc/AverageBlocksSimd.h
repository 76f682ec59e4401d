#pragma once
// The entry of the SIMD slots: odd sizes and widths or heights of 6, 10, 12
// and 14 go to the slot's general kernel, the rest through the size table.
#include "mc/MotionCompensation.h"

namespace {

inline PrimStatus AverageBlocksSimd(AverageBlocksKernel general, const uint8_t* a, const uint8_t* b, uint8_t* dst,
                                    uint32_t width, uint32_t height, int32_t srcStep, int32_t dstStep) {
    if (!a || !b || !dst) return PRIM_ERR_NULL_POINTER;
    if (width < 2 || width > 16 || height < 2 || height > 16) return PRIM_ERR_SIZE;
    const AverageBlocksKernelArgs args{a, b, dst, width, height, srcStep, srcStep, dstStep};
    auto powerOfTwo = [](uint32_t v) { return (v & (v - 1)) == 0; };
    if (((width | height) & 1) == 0 && powerOfTwo(width) && powerOfTwo(height))
        AverageBlocksSizeKernels[(width >> 2) * 5 + (height >> 2)](&args);
    else
        general(&args);
    return PRIM_OK;
}

// The last 1 to 3 columns of a row one by one: no byte outside the block is
// read or written back.
inline void AverageTail(const uint8_t* a, const uint8_t* b, uint8_t* dst, uint32_t from, uint32_t width) {
    for (uint32_t x = from; x < width; ++x) dst[x] = static_cast<uint8_t>((a[x] + b[x] + 1u) >> 1);
}

}  // namespace
