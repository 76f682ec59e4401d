#pragma once
// The forward 4x4 transform with quantisation of the SSE2 and SSE3 slots:
// the whole block in two 128-bit registers (two rows each), the same lane
// operations as the 64-bit kernel of Transform4x4KernelMmx.h and so the same
// results, overflowing blocks included (rows before the first row with a
// level above 2063 hold their levels, the rest the transform's output).
#include "block/transform/Transform.h"

#include <emmintrin.h>

namespace {

// Two rows a register -> two columns a register: {r0 r1}, {r2 r3} become
// {c0 c1}, {c2 c3}.
inline void Transpose4x4Pairs(__m128i& a, __m128i& b) {
    const __m128i t0 = _mm_unpacklo_epi16(a, b), t1 = _mm_unpackhi_epi16(a, b);
    a = _mm_unpacklo_epi16(t0, t1);
    b = _mm_unpackhi_epi16(t0, t1);
}

// The forward butterfly over four lines x0..x3 held as {x0 x1}, {x2 x3}
// (each line four lanes), wrapping; the result again as {y0 y1}, {y2 y3}.
inline void ForwardButterflyPairs(__m128i& a, __m128i& b) {
    const __m128i swapped = _mm_shuffle_epi32(b, _MM_SHUFFLE(1, 0, 3, 2));  // {x3 x2}
    const __m128i sums = _mm_add_epi16(a, swapped);                          // {e0 e1}
    const __m128i diffs = _mm_sub_epi16(a, swapped);                         // {e2 e3}
    const __m128i sumsSwapped = _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128i diffsSwapped = _mm_shuffle_epi32(diffs, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128i even = _mm_unpacklo_epi64(_mm_add_epi16(sums, sumsSwapped), _mm_sub_epi16(sums, sumsSwapped));
    const __m128i odd = _mm_unpacklo_epi64(_mm_add_epi16(_mm_add_epi16(diffs, diffs), diffsSwapped),
                                           _mm_sub_epi16(diffs, _mm_add_epi16(diffsSwapped, diffsSwapped)));
    a = _mm_unpacklo_epi64(even, odd);  // {y0 y1}
    b = _mm_unpackhi_epi64(even, odd);  // {y2 y3}
}

// Levels of eight coefficients with 32-bit products, as QuantiseRow does.
inline __m128i QuantiseEight(__m128i magnitude, const int32_t* factors, __m128i rounding, __m128i shift) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(magnitude, zero),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(factors)));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(magnitude, zero),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(factors + 4)));
    return _mm_packs_epi32(_mm_srl_epi32(_mm_add_epi32(lo, rounding), shift),
                           _mm_srl_epi32(_mm_add_epi32(hi, rounding), shift));
}

inline PrimStatus ForwardTransformQuant4x4Sse2(int16_t* block, int32_t rounding, const int32_t* factorRow,
                                               int32_t qbits, int8_t* numNonZero, const int16_t* scanPos,
                                               uint8_t* lastScanPos) {
    __m128i* rows = reinterpret_cast<__m128i*>(block);
    __m128i a = _mm_loadu_si128(rows), b = _mm_loadu_si128(rows + 1);
    Transpose4x4Pairs(a, b);
    ForwardButterflyPairs(a, b);  // rows
    Transpose4x4Pairs(a, b);
    ForwardButterflyPairs(a, b);  // columns; a, b now coefficient rows 0-1, 2-3
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(rounding), shift = _mm_cvtsi32_si128(qbits);
    const __m128i signA = _mm_cmpgt_epi16(zero, a), signB = _mm_cmpgt_epi16(zero, b);
    const __m128i levelsA = QuantiseEight(_mm_sub_epi16(_mm_xor_si128(a, signA), signA), factorRow, round, shift);
    const __m128i levelsB = QuantiseEight(_mm_sub_epi16(_mm_xor_si128(b, signB), signB), factorRow + 8, round, shift);
    const __m128i limit = _mm_set1_epi16(2063);
    const __m128i over = _mm_packs_epi16(_mm_cmpgt_epi16(levelsA, limit), _mm_cmpgt_epi16(levelsB, limit));
    const __m128i signedA = _mm_sub_epi16(_mm_xor_si128(levelsA, signA), signA);
    const __m128i signedB = _mm_sub_epi16(_mm_xor_si128(levelsB, signB), signB);
    if (const int overMask = _mm_movemask_epi8(over)) {
        // Rows in order: the ones before the first failing row keep levels.
        int firstRow = 0;
        while (!(overMask & (0xF << (4 * firstRow)))) ++firstRow;
        const __m128i out[2] = {signedA, signedB};
        const __m128i coefficients[2] = {a, b};
        for (int row = 0; row < 4; ++row) {
            const __m128i v = row < firstRow ? out[row / 2] : coefficients[row / 2];
            const __m128i half = (row & 1) ? _mm_unpackhi_epi64(v, v) : v;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(block + 4 * row), half);
        }
        return PRIM_ERR_LEVEL_OVERFLOW;
    }
    _mm_storeu_si128(rows, signedA);
    _mm_storeu_si128(rows + 1, signedB);
    const __m128i nonZeroA = _mm_cmpgt_epi16(levelsA, zero), nonZeroB = _mm_cmpgt_epi16(levelsB, zero);
    const __m128i count = _mm_sub_epi16(_mm_sub_epi16(zero, nonZeroA), nonZeroB);  // lanes of 0..2
    const __m128i sums = _mm_sad_epu8(count, zero);
    const int32_t n = _mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_srli_si128(sums, 8)));
    const __m128i* scan = reinterpret_cast<const __m128i*>(scanPos);
    __m128i last = _mm_max_epi16(_mm_and_si128(_mm_loadu_si128(scan), nonZeroA),
                                 _mm_and_si128(_mm_loadu_si128(scan + 1), nonZeroB));
    last = _mm_max_epi16(last, _mm_shuffle_epi32(last, _MM_SHUFFLE(1, 0, 3, 2)));
    last = _mm_max_epi16(last, _mm_shufflelo_epi16(last, _MM_SHUFFLE(1, 0, 3, 2)));
    last = _mm_max_epi16(last, _mm_shufflelo_epi16(last, _MM_SHUFFLE(2, 3, 0, 1)));
    *lastScanPos = static_cast<uint8_t>(_mm_cvtsi128_si32(last) & 0x7f);
    *numNonZero = static_cast<int8_t>(block[0] ? -n : n);
    return PRIM_OK;
}

}  // namespace
