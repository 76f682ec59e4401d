// Entry and general engine of the SSE slot.
#include "block/memory/Memory.h"
#include "resize/ResizeEngine.h"
#include <mmintrin.h>

namespace {

// Only the Lanczos weights and the vertical kernel differ from the Generic slot's table.
const ResizeGeneralOps kOps = {AllocAligned32_Generic, AllocAligned16_Generic, MakeLanczosWeights_SSE, ResizeLinearHorC1U8_Generic, ResizeLinearVerU8_SSE};
}  // namespace

PrimStatus ResizeGeneral_SSE(RESIZE_PLANE_ARGS, RESIZE_GENERAL_TAIL) {
    return ResizeGeneralWithOps(kOps, src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth, dstHeight,
                                xFactor, yFactor, xShift, yShift, pixelStride, channels, dataType, planar,
                                interpolation, factorIsRatio);
}

// Chooses as the Generic entry does, but both branches stay within this slot.
PrimStatus ResizePlane_SSE(RESIZE_PLANE_ARGS, int32_t interpolation) {
    // A NaN factor fails the test and goes to the engine.
    if (interpolation == RESIZE_SUPER && 1.0 >= xFactor && 1.0 >= yFactor)
        return ResizeSuperSample_SSE(src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth, dstHeight,
                                    xFactor, yFactor, 1, RESIZE_LAYOUT_C1, RESIZE_TYPE_U8, 0);
    return ResizeGeneral_SSE(src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth, dstHeight, xFactor,
                            yFactor, 0.0, 0.0, 1, 1, RESIZE_TYPE_U8, 0, interpolation, 1);
}

// Four values per step on 64-bit registers; ends with _mm_empty.
void ResizeLinearVerU8_SSE(uint8_t* dst, int32_t count, uint32_t wy, const uint16_t* row0, const uint16_t* row1) {
    // The two weights sum to 16384, so wy must lie in 0..16384 for both to be non-negative.
    const int32_t w1 = static_cast<int32_t>(wy), w0 = 16384 - w1;
    // Low half w0, high half w1, matching the unpacked pairs, which put row0 low and row1 high.
    const __m64 weights = _mm_set1_pi32((w1 << 16) | (w0 & 0xffff));
    // Half of 1 << 20, so the shift by 20 rounds to nearest.
    const __m64 round = _mm_set1_pi32(0x80000);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m64 a0 = *reinterpret_cast<const __m64*>(row0 + i), b0 = *reinterpret_cast<const __m64*>(row1 + i);
        const __m64 a1 = *reinterpret_cast<const __m64*>(row0 + i + 4), b1 = *reinterpret_cast<const __m64*>(row1 + i + 4);
        // Blends four columns. With wy 4096, row values 6400 and 12800 give (6400 * 12288 + 12800
        // * 4096) >> 20 = 125.
        auto four = [&](__m64 a, __m64 b) {
            const __m64 lo = _mm_srai_pi32(_mm_add_pi32(_mm_madd_pi16(_mm_unpacklo_pi16(a, b), weights), round), 20);
            const __m64 hi = _mm_srai_pi32(_mm_add_pi32(_mm_madd_pi16(_mm_unpackhi_pi16(a, b), weights), round), 20);
            return _mm_packs_pi32(lo, hi);
        };
        *reinterpret_cast<__m64*>(dst + i) = _mm_packs_pu16(four(a0, b0), four(a1, b1));
    }
    // MMX shares its registers with the x87 unit; without this, later x87 arithmetic could fail.
    _mm_empty();
    // Finishes the last 0 to 7 pixels, or the whole row when count is below 8.
    ResizeLinearVerU8_Generic(dst + i, count - i, wy, row0 + i, row1 + i);
}
