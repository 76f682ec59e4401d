#pragma once
// The general averaging kernel of the SSE2 and SSE3 slots, 8 and 4 bytes a
// group in the 128-bit registers.
#include "mc/AverageBlocksSimd.h"
#include "mc/McVector128.h"

namespace {

inline void AverageBlocksGeneralSse2(const AverageBlocksKernelArgs* k) {
    const uint8_t* a = k->a;
    const uint8_t* b = k->b;
    uint8_t* d = k->dst;
    for (uint32_t y = 0; y < k->height; ++y, a += k->aStep, b += k->bStep, d += k->dstStep) {
        uint32_t x = 0;
        for (; x + 8 <= k->width; x += 8)
            V128::StoreBytes<8>(d + x, _mm_avg_epu8(V128::LoadBytes<8>(a + x), V128::LoadBytes<8>(b + x)));
        if (x + 4 <= k->width) {
            V128::StoreBytes<4>(d + x, _mm_avg_epu8(V128::LoadBytes<4>(a + x), V128::LoadBytes<4>(b + x)));
            x += 4;
        }
        AverageTail(a, b, d, x, k->width);
    }
}

// Blocks 16 wide a row per 128-bit average, the others as AverageBlocks.
inline PrimStatus AverageBlockPairSse2(AverageBlocksKernel general, const uint8_t* a, const uint8_t* b,
                                       int32_t srcStep, uint8_t* dst, int32_t dstStep, uint32_t width,
                                       uint32_t height) {
    if (width != 16 || !a || !b || !dst || height < 2 || height > 16)
        return AverageBlocksSimd(general, a, b, dst, width, height, srcStep, dstStep);
    for (uint32_t y = 0; y < height; ++y, a += srcStep, b += srcStep, dst += dstStep)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                         _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b))));
    return PRIM_OK;
}

}  // namespace
