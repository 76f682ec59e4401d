/*
 * Copies bytes with the shared SSE2 algorithm, loading unaligned sources by lddqu.
 */
#include "block/memory/CopyBytesKernelSse2.h"

#include <pmmintrin.h>

namespace {
__m128i LoadLddqu(const uint8_t* s) { return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(s)); }
}  // namespace

uint8_t* CopyBytesKernel_SSE3(const uint8_t* src, uint8_t* dst, size_t count) {
    // Streaming is considered from 524288 bytes left after alignment; the touch pass then reads
    // one source byte in every 64.
    return CopyKernelSse2(src, dst, count, 524288, 64, LoadLddqu);
}

PrimStatus CopyBytes_SSE3(const void* src, void* dst, int32_t n) {
    if (!src || !dst) return PRIM_ERR_NULL_POINTER;
    if (n < 1) return PRIM_ERR_SIZE;
    CopyBytesKernel_SSE3(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), static_cast<size_t>(n));
    return PRIM_OK;
}
