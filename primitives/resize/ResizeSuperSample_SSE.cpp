// Super-sampling resize of the SSE slot.
#include "block/memory/Memory.h"
#include "resize/SuperSample.h"
#include <mmintrin.h>

namespace {
const SuperSampleOps kOps = {AllocAligned_Generic, AllocAligned32_Generic, ZeroBytes_SSE, AccumulateRowsU8C1_SSE, AccumulateRowsU16C1_Generic, true, false};
}  // namespace

PrimStatus ResizeSuperSample_SSE(RESIZE_PLANE_ARGS, RESIZE_SUPER_TAIL) {
    return ResizeSuperSampleWithOps(kOps, src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth,
                                    dstHeight, xFactor, yFactor, channelCount, layout, dataType, planar);
}

// Eight samples per step widened to 32 bits on 64-bit registers.
void AccumulateRowsU8C1_SSE(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc) {
    const __m64 zero = _mm_setzero_si64();
    for (int32_t r = 0; r < rows; ++r, src += step) {
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m64 b = *reinterpret_cast<const __m64*>(src + i);
            const __m64 lo = _mm_unpacklo_pi8(b, zero), hi = _mm_unpackhi_pi8(b, zero);
            __m64* a = reinterpret_cast<__m64*>(acc + i);
            a[0] = _mm_add_pi32(a[0], _mm_unpacklo_pi16(lo, zero));
            a[1] = _mm_add_pi32(a[1], _mm_unpackhi_pi16(lo, zero));
            a[2] = _mm_add_pi32(a[2], _mm_unpacklo_pi16(hi, zero));
            a[3] = _mm_add_pi32(a[3], _mm_unpackhi_pi16(hi, zero));
        }
        for (; i < n; ++i) acc[i] += src[i];
    }
    _mm_empty();
}
