#pragma once
// The encoder's linear 8-bit kernels on 128-bit registers, shared by the SSE2
// and SSE3 files (each copy keeps its own instruction set).
#include "resize/ResizeEngine.h"

#include <emmintrin.h>

namespace {

// r0 * (16384 - wy) + r1 * wy as one multiply-add of interleaved 16-bit pairs;
// buffered values are at most 16320, so the pairs fit signed 16 bits.
inline void LinearVerU8Sse2(uint8_t* dst, int32_t count, uint32_t wy, const uint16_t* row0, const uint16_t* row1) {
    const int32_t w1 = static_cast<int32_t>(wy), w0 = 16384 - w1;
    const __m128i weights = _mm_set1_epi32((w1 << 16) | (w0 & 0xffff));
    const __m128i round = _mm_set1_epi32(0x80000);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + i));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + i));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + i + 8));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + i + 8));
        auto half = [&](__m128i a, __m128i b) {
            const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights), round), 20);
            const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights), round), 20);
            return _mm_packs_epi32(lo, hi);
        };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(half(a0, b0), half(a1, b1)));
    }
    ResizeLinearVerU8_Generic(dst + i, count - i, wy, row0 + i, row1 + i);
}

// Two taps per output column, gathered by offset: (w0 p0 + w1 p1 + 128) >> 8.
inline void LinearHorC1U8Sse2(const uint8_t* src, int32_t count, const int32_t* xOffsets, const uint16_t* xWeights,
                              uint16_t* buffer) {
    const __m128i round = _mm_set1_epi32(128);
    int32_t x = 0;
    for (; x + 4 <= count; x += 4) {
        alignas(16) uint16_t taps[8];
        for (int k = 0; k < 4; ++k) {
            taps[2 * k] = src[xOffsets[x + k]];
            taps[2 * k + 1] = src[xOffsets[x + k] + 1];
        }
        const __m128i p = _mm_load_si128(reinterpret_cast<const __m128i*>(taps));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xWeights + 2 * x));
        // Weights up to 16384 and samples up to 255: the signed 16-bit products fit.
        __m128i v = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(p, w), round), 8);
        v = _mm_packs_epi32(v, v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(buffer + x), v);
    }
    ResizeLinearHorC1U8_Generic(src, count - x, xOffsets + x, xWeights + 2 * x, buffer + x);
}

}  // namespace
