#pragma once
// Row accumulation of one-channel 8-bit and 16-bit rows on 128-bit registers,
// shared by the SSE2 and SSE3 files. Integer sums are exact in any blocking.
#include "resize/SuperSample.h"

#include <emmintrin.h>

namespace {

inline void AddWidened(uint32_t* acc, __m128i words) {
    const __m128i zero = _mm_setzero_si128();
    __m128i* a = reinterpret_cast<__m128i*>(acc);
    _mm_storeu_si128(a, _mm_add_epi32(_mm_loadu_si128(a), _mm_unpacklo_epi16(words, zero)));
    _mm_storeu_si128(a + 1, _mm_add_epi32(_mm_loadu_si128(a + 1), _mm_unpackhi_epi16(words, zero)));
}

inline void AccumulateRowsU8C1Sse2(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc) {
    const __m128i zero = _mm_setzero_si128();
    for (int32_t r = 0; r < rows; ++r, src += step) {
        int32_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            AddWidened(acc + i, _mm_unpacklo_epi8(b, zero));
            AddWidened(acc + i + 8, _mm_unpackhi_epi8(b, zero));
        }
        for (; i < n; ++i) acc[i] += src[i];
    }
}

inline void AccumulateRowsU16C1Sse2(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc) {
    for (int32_t r = 0; r < rows; ++r, src += step) {
        const uint16_t* p = reinterpret_cast<const uint16_t*>(src);
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) AddWidened(acc + i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        for (; i < n; ++i) acc[i] += p[i];
    }
}

}  // namespace
