#pragma once
// One copy algorithm for the SSE2 and SSE3 slots; each slot's file supplies
// its unaligned load and its streaming threshold (internal linkage).
#include "block/memory/CacheThreshold.h"
#include "block/memory/Memory.h"

#include <cstring>
#include <emmintrin.h>

namespace {

inline void Move4(const uint8_t* s, uint8_t* d) {
    uint32_t w;
    std::memcpy(&w, s, 4);
    std::memcpy(d, &w, 4);
}

// Below 64 bytes: overlapping 32-bit moves from the end backward, each ending
// on a destination multiple of 4; below 4 bytes, single bytes last to first.
inline void CopySmall(const uint8_t* src, uint8_t* dst, size_t count) {
    if (count < 4) {
        while (count--) dst[count] = src[count];
        return;
    }
    Move4(src + count - 4, dst + count - 4);
    size_t end = count - ((reinterpret_cast<uintptr_t>(dst) + count) & 3);
    for (; end >= 4; end -= 4) Move4(src + end - 4, dst + end - 4);
    if (end) Move4(src, dst);
}

template <typename LoadUnaligned>
inline uint8_t* CopyKernelSse2(const uint8_t* src, uint8_t* dst, size_t count, size_t streamFrom,
                               size_t touchStride, LoadUnaligned loadUnaligned) {
    if (count < 64) {
        CopySmall(src, dst, count);
        return dst;
    }
    const uint8_t* s = src;
    uint8_t* d = dst;
    if (const size_t misalignment = reinterpret_cast<uintptr_t>(d) & 15) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), loadUnaligned(s));
        const size_t k = 16 - misalignment;
        s += k;
        d += k;
        count -= k;
        if (count < 64) {
            CopySmall(s, d, count);
            return dst;
        }
    }
    size_t cacheSize;
    if (count >= streamFrom && GetLargestCacheSize(&cacheSize) && count >= cacheSize / 2) {
        // Past the caches: read each chunk's source once at the touch stride
        // so the loads run ahead, then copy it with non-temporal stores.
        while (count >= 16) {
            const size_t chunk = count < 262144 ? count & ~size_t(15) : 262144;
            volatile uint8_t sink = 0;
            for (size_t i = 0; i < chunk; i += touchStride) sink = sink + s[i];
            for (size_t i = 0; i < chunk; i += 16)
                _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), loadUnaligned(s + i));
            s += chunk;
            d += chunk;
            count -= chunk;
        }
        _mm_sfence();
        CopySmall(s, d, count);
        return dst;
    }
    const bool sourceAligned = (reinterpret_cast<uintptr_t>(s) & 15) == 0;
    for (; count >= 64; count -= 64, s += 64, d += 64) {
        for (int i = 0; i < 64; i += 16) {
            const __m128i v = sourceAligned ? _mm_load_si128(reinterpret_cast<const __m128i*>(s + i))
                                            : loadUnaligned(s + i);
            _mm_store_si128(reinterpret_cast<__m128i*>(d + i), v);
        }
    }
    for (; count >= 16; count -= 16, s += 16, d += 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(d), loadUnaligned(s));
    CopySmall(s, d, count);
    return dst;
}

}  // namespace
