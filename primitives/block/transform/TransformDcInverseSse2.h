#pragma once
// The inverse luma DC transform of the SSE2 and SSE3 slots: the sixteen DC
// levels in two 128-bit registers, each step the 16-bit wrapping step of
// DequantLumaDc4x4Plain, so the same results for every input.
#include "block/transform/Transform4x4KernelSse2.h"
#include "block/transform/TransformDcInverse.h"

#include <emmintrin.h>

namespace {

// The Hadamard butterfly over four lines a, b, e, g held as {a b}, {e g}:
// {a+b+e+g, a+b-e-g} and {a-b+e-g, a-b-e+g}, wrapping.
inline void HadamardPairs(__m128i& ab, __m128i& eg) {
    const __m128i s = _mm_add_epi16(ab, eg), d = _mm_sub_epi16(ab, eg);  // {a+e b+g}, {a-e b-g}
    const __m128i p = _mm_unpacklo_epi64(s, d), q = _mm_unpackhi_epi64(s, d);  // {a+e a-e}, {b+g b-g}
    ab = _mm_add_epi16(p, q);
    eg = _mm_sub_epi16(p, q);
}

// The scaled levels of eight 16-bit values v: (v * f + round) >> shift in
// 32 bits, cut to 16 bits as the plain code's cast does.
inline __m128i ScaleDcEight(__m128i v, __m128i factor, __m128i round, __m128i shift) {
    const __m128i zero = _mm_setzero_si128();
    // (v, 0) x (f, 0) in each 32-bit lane: v * f exactly.
    const __m128i lo = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(v, zero), factor), round), shift);
    const __m128i hi = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(v, zero), factor), round), shift);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16), _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
}

inline PrimStatus DequantLumaDc4x4Sse2(int16_t* dcLevels, int32_t qp) {
    if (!dcLevels) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51) return PRIM_ERR_OUT_OF_RANGE;
    __m128i* rows = reinterpret_cast<__m128i*>(dcLevels);
    __m128i a = _mm_loadu_si128(rows), b = _mm_loadu_si128(rows + 1);  // rows 0-1, 2-3
    HadamardPairs(a, b);                                                // columns: rows 0-1, 3-2
    b = _mm_shuffle_epi32(b, _MM_SHUFFLE(1, 0, 3, 2));
    Transpose4x4Pairs(a, b);
    HadamardPairs(a, b);  // rows: columns 0-1, 3-2 of the result
    b = _mm_shuffle_epi32(b, _MM_SHUFFLE(1, 0, 3, 2));
    Transpose4x4Pairs(a, b);  // raster rows 0-1, 2-3
    const int32_t f = DequantDcFactorByQp[qp];
    if (qp >= 12) {
        // No rounding or shift: the low 16 bits of the product.
        const __m128i factor = _mm_set1_epi16(static_cast<int16_t>(f));
        _mm_storeu_si128(rows, _mm_mullo_epi16(a, factor));
        _mm_storeu_si128(rows + 1, _mm_mullo_epi16(b, factor));
        return PRIM_OK;
    }
    const int32_t shift = qp < 6 ? 2 : 1;
    const __m128i factor = _mm_set1_epi32(f), round = _mm_set1_epi32((1 << shift) >> 1);
    const __m128i count = _mm_cvtsi32_si128(shift);
    _mm_storeu_si128(rows, ScaleDcEight(a, factor, round, count));
    _mm_storeu_si128(rows + 1, ScaleDcEight(b, factor, round, count));
    return PRIM_OK;
}

}  // namespace
