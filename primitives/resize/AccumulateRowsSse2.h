#pragma once
// Row accumulation of one-channel 8-bit and 16-bit rows on 128-bit registers,
// shared by the SSE2 and SSE3 files. Integer sums are exact in any blocking.
#include "resize/SuperSample.h"

#include <emmintrin.h>

#include <cstring>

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

// Destination samples of one 8-bit row from integer column sums of ix whole
// pixels: trunc(sum A + 0.5), four at a time in double precision (the same
// two roundings as one at a time). The caller makes sure every sum is below
// 2^31 and every pixel inside the accumulator row.
inline int32_t IntegerRowU8C1Sse2(const uint32_t* acc, int32_t w, int32_t ix, double area, uint8_t* out) {
    const __m128d a = _mm_set1_pd(area), half = _mm_set1_pd(0.5);
    int32_t q = 0;
    for (; q + 4 <= w; q += 4) {
        __m128i sums;
        if (ix == 2) {
            const __m128 lo = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + 2 * q)));
            const __m128 hi = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + 2 * q + 4)));
            sums = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))),
                                 _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))));
        } else {
            alignas(16) uint32_t s[4] = {0, 0, 0, 0};
            for (int32_t k = 0; k < 4; ++k)
                for (int32_t p = 0; p < ix; ++p) s[k] += acc[(q + k) * ix + p];
            sums = _mm_load_si128(reinterpret_cast<const __m128i*>(s));
        }
        const __m128i v0 = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(sums), a), half));
        const __m128i v1 = _mm_cvttpd_epi32(
            _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2))), a), half));
        // Low 8 bits of each: mask, then pack without saturation effects.
        const __m128i v = _mm_and_si128(_mm_unpacklo_epi64(v0, v1), _mm_set1_epi32(0xff));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
        const int32_t four = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + q, &four, 4);
    }
    return q;
}

}  // namespace
