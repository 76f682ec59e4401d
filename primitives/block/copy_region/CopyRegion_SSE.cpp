// MMX registers; beyond the small blocks of CopySmallRegion the SSE slot
// always writes non-temporally and ends with sfence and emms on every path.
// Built without SSE2, headers included: with it, the compiler moves the
// 64-bit values through xmm registers and the stack.
#pragma GCC push_options
#pragma GCC target("no-sse2")

#include "block/copy_region/CopyRegion.h"

#include <cstring>
#include <mmintrin.h>
#include <xmmintrin.h>

namespace {
void Move8(const uint8_t* s, uint8_t* d, bool stream) {
    __m64 v;
    std::memcpy(&v, s, 8);
    if (stream) _mm_stream_pi(reinterpret_cast<__m64*>(d), v);
    else std::memcpy(d, &v, 8);
}
}  // namespace

void CopyRegionKernel_SSE(const uint8_t* src, uint8_t* dst, size_t length) {
    if (length < 8) {
        while (length--) *dst++ = *src++;
        return;
    }
    if (const size_t misalignment = reinterpret_cast<uintptr_t>(dst) & 7) {
        Move8(src, dst, false);
        const size_t k = 8 - misalignment;
        src += k;
        dst += k;
        length -= k;
    }
    for (; length >= 64; length -= 64, src += 64, dst += 64)
        for (int i = 0; i < 64; i += 8) Move8(src + i, dst + i, true);
    for (size_t piece = 32; piece >= 8; piece /= 2) {
        if (length >= piece) {
            for (size_t i = 0; i < piece; i += 8) Move8(src + i, dst + i, true);
            src += piece;
            dst += piece;
            length -= piece;
        }
    }
    if (length >= 4) {
        std::memcpy(dst, src, 4);
        src += 4;
        dst += 4;
        length -= 4;
    }
    while (length--) *dst++ = *src++;
    _mm_sfence();
    _mm_empty();
}

PrimStatus CopyRegion_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                          int32_t width, int32_t height) {
    if (!src || !dst) return PRIM_ERR_NULL_POINTER;
    if (width < 1 || height < 1) return PRIM_ERR_SIZE;
    if (CopySmallRegion(src, srcStep, dst, dstStep, width, height)) return PRIM_OK;
    const CopyRegionRuns runs = PlanCopyRegionRuns(srcStep, dstStep, width, height);
    for (int32_t r = 0; r < runs.count; ++r, src += srcStep, dst += dstStep)
        CopyRegionKernel_SSE(src, dst, runs.length);
    return PRIM_OK;
}

#pragma GCC pop_options
