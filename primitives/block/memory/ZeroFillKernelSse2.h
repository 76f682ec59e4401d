#pragma once
// One fill algorithm for the SSE2 and SSE3 slots, compiled into each slot's
// own file (internal linkage: each copy carries its own instruction set).
#include "block/memory/CacheThreshold.h"
#include "block/memory/Memory.h"

#include <cstring>
#include <emmintrin.h>

namespace {

// Below 16 bytes: two overlapping stores instead of a byte loop.
inline void FillSmall(uint8_t* p, size_t count, uint8_t value) {
    const uint64_t wide = value * 0x0101010101010101ull;
    if (count >= 8) {
        std::memcpy(p, &wide, 8);
        std::memcpy(p + count - 8, &wide, 8);
    } else if (count >= 4) {
        std::memcpy(p, &wide, 4);
        std::memcpy(p + count - 4, &wide, 4);
    } else {
        for (size_t i = 0; i < count; ++i) p[i] = value;
    }
}

inline uint8_t* FillKernelSse2(uint8_t value, uint8_t* dst, size_t count) {
    if (count < 16) {
        FillSmall(dst, count, value);
        return dst;
    }
    const uint64_t wide = value * 0x0101010101010101ull;
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    uint8_t* p = dst;
    if (const size_t misalignment = reinterpret_cast<uintptr_t>(p) & 15) {
        const size_t k = 16 - misalignment;
        for (size_t piece = 1; piece <= 8; piece *= 2) {
            if (k & piece) {
                std::memcpy(p, &wide, piece);
                p += piece;
            }
        }
        count -= k;
        if (count == 0) return dst;
    }
    // Non-temporal stores only for ranges at least the cache's share per core,
    // so that ranges that fit stay cached. The remaining count is compared.
    size_t threshold;
    if (count > kZeroFillCachedLimit_SSE2 && GetCacheShareThreshold(&threshold) && count >= threshold) {
        for (; count >= 16; count -= 16, p += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
        _mm_sfence();
    } else {
        for (; count >= 64; count -= 64, p += 64) {
            _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
            _mm_store_si128(reinterpret_cast<__m128i*>(p + 16), v);
            _mm_store_si128(reinterpret_cast<__m128i*>(p + 32), v);
            _mm_store_si128(reinterpret_cast<__m128i*>(p + 48), v);
        }
        for (; count >= 16; count -= 16, p += 16) _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
    }
    FillSmall(p, count, value);
    return dst;
}

}  // namespace
