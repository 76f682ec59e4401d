#pragma once
// The 128-bit DC kernels of the SSE2 and SSE3 slots: the forward paths with
// the lane operations of ForwardTransformQuantLumaDc4x4Mmx and
// ForwardTransformQuantChromaDc2x2Mmx (overflowing levels included), and
// the inverse luma DC transform with the 16-bit wrapping steps of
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

// floor((x + y) / 2) and floor((x - y) / 2) in 16 bits, as HalfSum and
// HalfDifference.
inline __m128i HalfSumEight(__m128i x, __m128i yOdd, __m128i yHalf) {
    return _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(x, yOdd), 1), yHalf);
}
inline __m128i HalfDifferenceEight(__m128i x, __m128i yOdd, __m128i yHalf) {
    return _mm_sub_epi16(_mm_srai_epi16(_mm_sub_epi16(x, yOdd), 1), yHalf);
}

// Levels of eight DC coefficients, as QuantiseRow: 32-bit products of the
// magnitudes (0x8000 taken as the 64-bit kernel takes it), packed with
// saturation.
inline __m128i QuantiseDcEight(__m128i magnitude, __m128i factors, __m128i rounding, __m128i shift) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(magnitude, zero), factors);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(magnitude, zero), factors);
    return _mm_packs_epi32(_mm_srl_epi32(_mm_add_epi32(lo, rounding), shift),
                           _mm_srl_epi32(_mm_add_epi32(hi, rounding), shift));
}

// The sixteen luma DCs as rows 0-1 and 2-3 of two registers. A level above
// 2063 stops the kernel at its row: the rows before it hold their levels,
// the others and the count stay as they were.
[[gnu::always_inline]] inline PrimStatus ForwardTransformQuantLumaDc4x4Sse2(int16_t* dcLevels, int16_t* dcCoeffs,
                                                                            uint8_t doTransform, int32_t rounding,
                                                                            int32_t factor, int32_t qbits,
                                                                            int8_t* numNonZero, const uint16_t* scanBits,
                                                                            uint16_t* levelMask) {
    __m128i* levelRows = reinterpret_cast<__m128i*>(dcLevels);
    __m128i* coeffRows = reinterpret_cast<__m128i*>(dcCoeffs);
    __m128i w01, w23;
    if (doTransform) {
        const __m128i ab = _mm_loadu_si128(levelRows), eg = _mm_loadu_si128(levelRows + 1);
        // Columns, saturating: a+b+e+g, a+b-e-g, a-b-e+g, a-b+e-g.
        const __m128i ae = _mm_unpacklo_epi64(ab, eg), bg = _mm_unpackhi_epi64(ab, eg);
        const __m128i sums = _mm_adds_epi16(ae, bg), diffs = _mm_subs_epi16(ae, bg);  // {a+b e+g}, {a-b e-g}
        const __m128i x = _mm_unpacklo_epi64(sums, diffs), y = _mm_unpackhi_epi64(sums, diffs);
        const __m128i r03 = _mm_adds_epi16(x, y), r12 = _mm_subs_epi16(x, y);
        __m128i c01 = _mm_unpacklo_epi64(r03, r12), c23 = _mm_unpackhi_epi64(r12, r03);  // rows 0-1, 2-3
        Transpose4x4Pairs(c01, c23);
        // Rows, wrapping, halved: s0 = c0 + c1, s1 = c2 + c3, t0 = c0 - c1, t1 = c2 - c3.
        const __m128i c02 = _mm_unpacklo_epi64(c01, c23), c13 = _mm_unpackhi_epi64(c01, c23);
        const __m128i s = _mm_add_epi16(c02, c13), t = _mm_sub_epi16(c02, c13);  // {s0 s1}, {t0 t1}
        const __m128i u = _mm_unpacklo_epi64(s, t), v = _mm_unpackhi_epi64(s, t);  // {s0 t0}, {s1 t1}
        const __m128i vOdd = _mm_and_si128(v, _mm_set1_epi16(1)), vHalf = _mm_srai_epi16(v, 1);
        const __m128i o03 = HalfSumEight(u, vOdd, vHalf), o12 = HalfDifferenceEight(u, vOdd, vHalf);
        w01 = _mm_unpacklo_epi64(o03, o12);
        w23 = _mm_unpackhi_epi64(o12, o03);
        Transpose4x4Pairs(w01, w23);
        _mm_storeu_si128(coeffRows, w01);
        _mm_storeu_si128(coeffRows + 1, w23);
    } else {
        w01 = _mm_loadu_si128(coeffRows);
        w23 = _mm_loadu_si128(coeffRows + 1);
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i factors = _mm_set1_epi32(factor), round = _mm_set1_epi32(rounding), shift = _mm_cvtsi32_si128(qbits);
    const __m128i sign01 = _mm_cmpgt_epi16(zero, w01), sign23 = _mm_cmpgt_epi16(zero, w23);
    const __m128i v01 = QuantiseDcEight(_mm_sub_epi16(_mm_xor_si128(w01, sign01), sign01), factors, round, shift);
    const __m128i v23 = QuantiseDcEight(_mm_sub_epi16(_mm_xor_si128(w23, sign23), sign23), factors, round, shift);
    const __m128i limit = _mm_set1_epi16(2063);
    const __m128i signed01 = _mm_sub_epi16(_mm_xor_si128(v01, sign01), sign01);
    const __m128i signed23 = _mm_sub_epi16(_mm_xor_si128(v23, sign23), sign23);
    if (const int over = _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(v01, limit), _mm_cmpgt_epi16(v23, limit)))) {
        const int firstRow = (over & 0x0f) ? 0 : (over & 0xf0) ? 1 : (over & 0xf00) ? 2 : 3;
        if (firstRow > 0) _mm_storel_epi64(levelRows, signed01);
        if (firstRow > 1) _mm_storel_epi64(reinterpret_cast<__m128i*>(dcLevels + 4), _mm_unpackhi_epi64(signed01, signed01));
        if (firstRow > 2) _mm_storel_epi64(levelRows + 1, signed23);
        return PRIM_ERR_LEVEL_OVERFLOW;
    }
    _mm_storeu_si128(levelRows, signed01);
    _mm_storeu_si128(levelRows + 1, signed23);
    *numNonZero = CountLevelsAndScanMask(v01, v23, scanBits, levelMask, dcLevels[0] != 0);
    return PRIM_OK;
}

// The 2x2 Hadamard of the four values {d0 d1 d2 d3} in each half of d (in
// the low half only without kBothHalves: the high half's lanes are then
// left undefined): {d0+d1+d2+d3, d0-d1+d2-d3, d0+d1-d2-d3, d0-d1-d2+d3},
// wrapping; the sums and differences come from lane shuffles and sign masks
// (x ^ m) - m.
template <bool kBothHalves, int kOrder>
inline __m128i ShuffleHalves(__m128i v) {
    const __m128i low = _mm_shufflelo_epi16(v, kOrder);
    return kBothHalves ? _mm_shufflehi_epi16(low, kOrder) : low;
}
template <bool kBothHalves>
inline __m128i Hadamard2x2Halves(__m128i d) {
    const __m128i oddNegative = _mm_setr_epi16(0, -1, 0, -1, 0, -1, 0, -1);
    const __m128i highNegative = _mm_setr_epi16(0, 0, -1, -1, 0, 0, -1, -1);
    const __m128i evens = ShuffleHalves<kBothHalves, _MM_SHUFFLE(2, 2, 0, 0)>(d);  // d0 d0 d2 d2
    const __m128i odds = ShuffleHalves<kBothHalves, _MM_SHUFFLE(3, 3, 1, 1)>(d);   // d1 d1 d3 d3
    const __m128i t = _mm_add_epi16(evens, _mm_sub_epi16(_mm_xor_si128(odds, oddNegative), oddNegative));
    const __m128i low = ShuffleHalves<kBothHalves, _MM_SHUFFLE(1, 0, 1, 0)>(t);   // t0 t1 t0 t1
    const __m128i high = ShuffleHalves<kBothHalves, _MM_SHUFFLE(3, 2, 3, 2)>(t);  // t2 t3 t2 t3
    return _mm_add_epi16(low, _mm_sub_epi16(_mm_xor_si128(high, highNegative), highNegative));
}

// The four chroma DCs in the low four lanes, transformed as the 64-bit
// kernel's multiplies by -1 wrap.
inline PrimStatus ForwardTransformQuantChromaDc2x2Sse2(int16_t* dcLevels, int16_t* dcCoeffs, uint8_t doTransform,
                                                       int32_t rounding, int32_t factor, int32_t qbits,
                                                       int8_t* numNonZero) {
    const __m128i zero = _mm_setzero_si128();
    __m128i w;
    if (doTransform) {
        w = Hadamard2x2Halves<false>(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dcLevels)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dcCoeffs), w);
    } else {
        w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dcCoeffs));
    }
    const __m128i sign = _mm_cmpgt_epi16(zero, w);
    const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(w, sign), sign);
    const __m128i products = _mm_madd_epi16(_mm_unpacklo_epi16(magnitude, zero), _mm_set1_epi32(factor));
    const __m128i scaled = _mm_srl_epi32(_mm_add_epi32(products, _mm_set1_epi32(rounding)), _mm_cvtsi32_si128(qbits));
    const __m128i v = _mm_packs_epi32(scaled, scaled);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dcLevels), _mm_sub_epi16(_mm_xor_si128(v, sign), sign));
    const __m128i nonZero = _mm_sub_epi16(zero, _mm_cmpgt_epi16(v, zero));  // 1 in the lanes of non-zero levels
    const int32_t n = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_unpacklo_epi64(nonZero, zero), zero));
    const bool overflow = (_mm_movemask_epi8(_mm_cmpgt_epi16(v, _mm_set1_epi16(2063))) & 0xff) != 0;
    *numNonZero = static_cast<int8_t>(dcLevels[0] ? -n : n);
    return overflow ? PRIM_ERR_LEVEL_OVERFLOW : PRIM_OK;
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
