#include "block/memory/CopyBytesKernelSse2.h"

namespace {
// Two 8-byte loads, or four 4-byte loads when the source sits on 4 mod 8, so
// that no load crosses more alignment than it must.
__m128i LoadAssembled(const uint8_t* s) {
    if ((reinterpret_cast<uintptr_t>(s) & 7) == 4) {
        uint32_t w[4];
        std::memcpy(w, s, 16);
        return _mm_set_epi32(static_cast<int>(w[3]), static_cast<int>(w[2]), static_cast<int>(w[1]),
                             static_cast<int>(w[0]));
    }
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 8)));
}
}  // namespace

uint8_t* CopyBytesKernel_SSE2(const uint8_t* src, uint8_t* dst, size_t count) {
    return CopyKernelSse2(src, dst, count, 131073, 32, LoadAssembled);
}

PrimStatus CopyBytes_SSE2(const void* src, void* dst, int32_t n) {
    if (!src || !dst) return PRIM_ERR_NULL_POINTER;
    if (n < 1) return PRIM_ERR_SIZE;
    CopyBytesKernel_SSE2(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), static_cast<size_t>(n));
    return PRIM_OK;
}
