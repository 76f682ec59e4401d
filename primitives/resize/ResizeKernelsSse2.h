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

// Two taps per output column: (w0 p0 + w1 p1 + 128) >> 8. Where eight
// columns take consecutive source pixels (the common case, a small change of
// width) their taps are two overlapping loads; elsewhere they are gathered.
inline void LinearHorC1U8Sse2(const uint8_t* src, int32_t count, const int32_t* xOffsets, const uint16_t* xWeights,
                              uint16_t* buffer) {
    const __m128i round = _mm_set1_epi32(128);
    const __m128i zero = _mm_setzero_si128();
    const __m128i ramp0 = _mm_setr_epi32(0, 1, 2, 3), ramp1 = _mm_setr_epi32(4, 5, 6, 7);
    int32_t x = 0;
    for (; x + 8 <= count; x += 8) {
        const int32_t o = xOffsets[x];
        const __m128i base = _mm_set1_epi32(o);
        const __m128i e0 = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(xOffsets + x)),
                                           _mm_add_epi32(base, ramp0));
        const __m128i e1 = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(xOffsets + x + 4)),
                                           _mm_add_epi32(base, ramp1));
        __m128i p0, p1;
        if (_mm_movemask_epi8(_mm_and_si128(e0, e1)) == 0xffff) {
            // Taps o .. o + 8: exactly the bytes the eight columns read.
            p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + o)), zero);
            p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + o + 1)), zero);
        } else {
            alignas(16) uint16_t left[8], right[8];
            for (int k = 0; k < 8; ++k) {
                left[k] = src[xOffsets[x + k]];
                right[k] = src[xOffsets[x + k] + 1];
            }
            p0 = _mm_load_si128(reinterpret_cast<const __m128i*>(left));
            p1 = _mm_load_si128(reinterpret_cast<const __m128i*>(right));
        }
        // Weights up to 16384 and samples up to 255: the signed 16-bit products fit.
        const __m128i w01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xWeights + 2 * x));
        const __m128i w23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xWeights + 2 * x + 8));
        const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(p0, p1), w01), round), 8);
        const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(p0, p1), w23), round), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + x), _mm_packs_epi32(lo, hi));
    }
    ResizeLinearHorC1U8_Generic(src, count - x, xOffsets + x, xWeights + 2 * x, buffer + x);
}

}  // namespace
