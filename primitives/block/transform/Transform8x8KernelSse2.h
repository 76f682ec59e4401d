/*
 * Runs the 8x8 transforms, quantisation and scale-table set-up on eight 16-bit lanes at a time.
 * The two transforms load a block into eight Lanes and run the same one-dimensional butterfly
 * twice with a transpose between, while the quantiser and dequantiser walk the 64 values against
 * tables laid out as BuildScaleTables8x8Sse2 writes them. The kernels check no arguments. They sit
 * in an unnamed namespace, so each including file keeps its own copy bound to its own
 * UnalignedLoad, and DEFINE_TRANSFORM8X8_SSE2_SLOT wraps them in the externally visible functions
 * of one slot.
 */
#pragma once
// The 8x8 kernels of the SSE2 and SSE3 slots, one code compiled into each
// slot's file; the including file defines UnalignedLoad (movdqu or lddqu)
// before including this header.
#include "block/transform/Transform8x8Common.h"

#include <cstdint>
#include <emmintrin.h>

namespace {

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }
// The caller vouches for the flag: _mm_load_si128 faults on an address that is not a multiple of
// 16, while false works for either kind. Testing once per block keeps the address check out of the
// loops.
inline __m128i Load16(const void* p, bool aligned) {
    return aligned ? _mm_load_si128(static_cast<const __m128i*>(p)) : UnalignedLoad::Load(p);
}
inline void Store16(void* p, __m128i v, bool aligned) {
    if (aligned) _mm_store_si128(static_cast<__m128i*>(p), v);
    else _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Eight lanes of a butterfly: saturating 16-bit arithmetic.
struct Lanes {
    __m128i v;
};
// Sums clamp at -32768 and 32767 instead of wrapping, so 30000 + 10000 gives 32767. Clamping also
// makes the order of additions matter near the limits: regrouping a butterfly can change its
// result there.
inline Lanes operator+(Lanes a, Lanes b) { return {_mm_adds_epi16(a.v, b.v)}; }
inline Lanes operator-(Lanes a, Lanes b) { return {_mm_subs_epi16(a.v, b.v)}; }
// Negating -32768 clamps to 32767, where a wrapping negation would give -32768 back.
inline Lanes operator-(Lanes a) { return {_mm_subs_epi16(_mm_setzero_si128(), a.v)}; }
// The shift is arithmetic and rounds towards minus infinity, so -3 >> 1 is -2. The count travels
// in a register, so n need not be a compile-time constant.
inline Lanes operator>>(Lanes a, int n) { return {_mm_sra_epi16(a.v, _mm_cvtsi32_si128(n))}; }

// Transposes in place by interleaving 16-bit, then 32-bit, then 64-bit units. Following column 0:
// a0 starts with its values from rows 0 and 1, the low half of b0 holds those of rows 0 to 3, the
// low half of b4 those of rows 4 to 7, and joining the two gives the new r[0]. All eight inputs
// are consumed by the a values before r is overwritten.
inline void Transpose8x8(Lanes r[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0].v, r[1].v), a1 = _mm_unpackhi_epi16(r[0].v, r[1].v);
    const __m128i a2 = _mm_unpacklo_epi16(r[2].v, r[3].v), a3 = _mm_unpackhi_epi16(r[2].v, r[3].v);
    const __m128i a4 = _mm_unpacklo_epi16(r[4].v, r[5].v), a5 = _mm_unpackhi_epi16(r[4].v, r[5].v);
    const __m128i a6 = _mm_unpacklo_epi16(r[6].v, r[7].v), a7 = _mm_unpackhi_epi16(r[6].v, r[7].v);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0].v = _mm_unpacklo_epi64(b0, b4);
    r[1].v = _mm_unpackhi_epi64(b0, b4);
    r[2].v = _mm_unpacklo_epi64(b1, b5);
    r[3].v = _mm_unpackhi_epi64(b1, b5);
    r[4].v = _mm_unpacklo_epi64(b2, b6);
    r[5].v = _mm_unpackhi_epi64(b2, b6);
    r[6].v = _mm_unpacklo_epi64(b3, b7);
    r[7].v = _mm_unpackhi_epi64(b3, b7);
}

// Rows are 16 bytes apart, so the alignment of p decides for all eight. The unaligned path fills
// each register from two 8-byte loads, which have no alignment requirement, and so does not use
// UnalignedLoad.
inline void LoadBlock8x8(const int16_t* p, Lanes r[8]) {
    if (Aligned16(p)) {
        for (int i = 0; i < 8; ++i) r[i].v = _mm_load_si128(reinterpret_cast<const __m128i*>(p + 8 * i));
    } else {
        for (int i = 0; i < 8; ++i)
            r[i].v = _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * i))),
                                                   reinterpret_cast<const double*>(p + 8 * i + 4)));
    }
}

// Row pass, then column pass: transposing first makes each lane one row.
inline void ForwardTransform8x8Sse2(int16_t* block) {
    Lanes r[8], o[8];
    LoadBlock8x8(block, r);
    Transpose8x8(r);
    Forward8(r, o);
    // o[i] holds output i of every row at this point; the transpose turns it back into row i, so
    // that the second pass combines rows, that is, works down the columns. Its result is already
    // in row order and needs no third transpose.
    Transpose8x8(o);
    Forward8(o, r);
    const bool aligned = Aligned16(block);
    for (int i = 0; i < 8; ++i) Store16(block + 8 * i, r[i].v, aligned);
}

// Rebuilds pixels as the prediction plus the rounded residual, leaving coeffs unchanged. Each
// prediction row is read before the same output row is written, so dst may be pred itself when the
// steps are equal.
inline void InverseTransformAdd8x8Sse2(const uint8_t* pred, int32_t predStep, const int16_t* coeffs, uint8_t* dst,
                                       int32_t dstStep) {
    Lanes r[8], o[8];
    LoadBlock8x8(coeffs, r);
    Transpose8x8(r);
    Inverse8(r, o);
    Transpose8x8(o);
    Inverse8(o, r);
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(32);
    for (int y = 0; y < 8; ++y) {
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + y * predStep)), zero);
        // Adding the prediction times 64 before the shift equals adding it after: prediction 100
        // and residual 200 give (6400 + 32 + 200) >> 6 = 103. The first sum is at most 255 * 64 +
        // 32 = 16352, so it stays positive as a signed value; the second must saturate, since a
        // wrapped large sum would turn negative and come out black instead of 255.
        const __m128i sum = _mm_adds_epi16(_mm_adds_epu16(_mm_slli_epi16(p, 6), bias), r[y].v);
        // The pack clamps to 0..255, and only the low 8 bytes are stored, so nothing right of the
        // block is touched.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStep), _mm_packus_epi16(_mm_srai_epi16(sum, 6), zero));
    }
}

// Quantises magnitudes and puts the signs back, so c and -c give opposite levels. numNonZero
// receives the count of non-zero levels, negated when levels[0] is non-zero. lastScanPos receives
// the highest scan position of a non-zero level; it is 0 both for an empty block and for one with
// only position 0 set, so the count is needed to tell them apart.
inline void Quant8x8Sse2(const int16_t* coeffs, int16_t* levels, int32_t qpPer, int32_t intra, const uint16_t* scanPos,
                         const int16_t* quantTable, int32_t* numNonZero, int32_t* lastScanPos) {
    // One flag serves all four arrays, so a single unaligned pointer moves every access to the
    // unaligned forms.
    const bool aligned = Aligned16(coeffs) && Aligned16(levels) && Aligned16(scanPos) && Aligned16(quantTable);
    // Against the shift of qpPer + 12 this adds about 1/3 of a level for intra and 1/6 otherwise,
    // whatever qpPer is. With magnitude 97, factor 1000 and qpPer 0, intra gives (97000 + 1364) >>
    // 12 = 24, the other case (97000 + 684) >> 12 = 23.
    const __m128i rounding = _mm_set1_epi32((intra ? 682 : 342) << (qpPer + 1));
    const __m128i shift = _mm_cvtsi32_si128(qpPer + 12), zero = _mm_setzero_si128();
    __m128i zeros = zero, last = zero;
    for (int i = 0; i < 64; i += 8) {
        const __m128i u = Load16(coeffs + i, aligned);
        const __m128i sign = _mm_cmpgt_epi16(zero, u);
        const __m128i magnitude = _mm_subs_epi16(_mm_xor_si128(u, sign), sign);  // |-32768| taken as 32767
        const __m128i q = Load16(quantTable + i, aligned);
        // The low and high product halves are interleaved below into full 32-bit products. The
        // multiply is signed, so table factors must stay below 32768.
        const __m128i lo = _mm_mullo_epi16(magnitude, q), hi = _mm_mulhi_epi16(magnitude, q);
        const __m128i v0 = _mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), rounding), shift);
        const __m128i v1 = _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), rounding), shift);
        const __m128i v = _mm_packs_epi32(v0, v1);
        Store16(levels + i, _mm_sub_epi16(_mm_xor_si128(v, sign), sign), aligned);
        const __m128i isZero = _mm_cmpeq_epi16(v, zero);
        // The comparison yields -1 per zero level, so subtracting it counts up. A lane reaches 8
        // at most, which keeps each count in one byte for the byte sum after the loop.
        zeros = _mm_sub_epi16(zeros, isZero);
        // Positions of zero levels are masked to 0 so they cannot win the maximum. The comparison
        // is signed, so scan positions must be below 32768.
        last = _mm_max_epi16(last, _mm_andnot_si128(isZero, Load16(scanPos + i, aligned)));
    }
    zeros = _mm_sad_epu8(zeros, zero);
    // The byte sum leaves one total in each 64-bit half; with 60 zeros between them the count is
    // 4.
    const int32_t count = 64 - (_mm_cvtsi128_si32(zeros) + _mm_cvtsi128_si32(_mm_srli_si128(zeros, 8)));
    // Three folds by 8, 4 and 2 bytes bring the maximum of the eight lanes down to lane 0.
    last = _mm_max_epi16(last, _mm_srli_si128(last, 8));
    last = _mm_max_epi16(last, _mm_srli_si128(last, 4));
    last = _mm_max_epi16(last, _mm_srli_si128(last, 2));
    *numNonZero = levels[0] ? -count : count;
    *lastScanPos = _mm_cvtsi128_si32(last) & 0xffff;
}

// Scales the levels in place. coeffs is tested separately from the table, so an unaligned table
// does not cost it the aligned accesses.
inline void Dequant8x8Sse2(int16_t* coeffs, int32_t qpPer, const uint16_t* dequantTable) {
    const bool aligned = Aligned16(coeffs) && Aligned16(dequantTable);
    for (int i = 0; i < 64; i += 8) {
        const __m128i c = Load16(coeffs + i, Aligned16(coeffs));
        const __m128i t = Load16(dequantTable + i, aligned);
        __m128i out;
        // The two cases are split because the rounding term 1 << (5 - qpPer) exists only below 6.
        // There the full product is rounded and saturated: level 5, factor 330 and qpPer 4 give
        // (1650 + 2) >> 2 = 413.
        if (qpPer < 6) {
            const __m128i lo = _mm_mullo_epi16(c, t), hi = _mm_mulhi_epi16(c, t);
            const __m128i round = _mm_set1_epi32(1 << (5 - qpPer)), shift = _mm_cvtsi32_si128(6 - qpPer);
            out = _mm_packs_epi32(_mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), round), shift),
                                  _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), round), shift));
        } else {
            // From 6 on the scaling is a left shift with nothing to round. Only the low 16 bits
            // are kept, so an oversized result wraps here, whereas the other branch clamps it.
            out = _mm_sll_epi16(_mm_mullo_epi16(c, t), _mm_cvtsi32_si128(qpPer - 6));
        }
        Store16(coeffs + i, out, Aligned16(coeffs));
    }
}

// Quotients base / m without division: a reciprocal estimate, then two
// corrections of at most one each; equal to the division for every weight.
inline void BuildScaleTables8x8Sse2(const uint8_t* scalingMatrix, int32_t matrixStep, uint16_t* dequantTable,
                                    int16_t* quantTable, int32_t qpRem) {
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    for (int y = 0; y < 8; ++y) {
        const uint8_t* w = scalingMatrix + y * matrixStep;
        const __m128i m = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w)), zero);
        const __m128i reciprocal =
            _mm_setr_epi16(static_cast<int16_t>(ReciprocalTableU8[w[0]]), static_cast<int16_t>(ReciprocalTableU8[w[1]]),
                           static_cast<int16_t>(ReciprocalTableU8[w[2]]), static_cast<int16_t>(ReciprocalTableU8[w[3]]),
                           static_cast<int16_t>(ReciprocalTableU8[w[4]]), static_cast<int16_t>(ReciprocalTableU8[w[5]]),
                           static_cast<int16_t>(ReciprocalTableU8[w[6]]), static_cast<int16_t>(ReciprocalTableU8[w[7]]));
        const __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Quant8x8Base[qpRem].data() + 8 * y));
        // The high half is taken unsigned because a reciprocal may use all 16 bits; the cast to
        // int16_t above only carries the bit pattern.
        const __m128i lo = _mm_mullo_epi16(base, reciprocal), hi = _mm_mulhi_epu16(base, reciprocal);
        __m128i q = _mm_packs_epi32(_mm_srli_epi32(_mm_unpacklo_epi16(lo, hi), 14),
                                    _mm_srli_epi32(_mm_unpackhi_epi16(lo, hi), 14));
        __m128i remainder = _mm_sub_epi16(base, _mm_mullo_epi16(q, m));  // 0 .. 3m, fits 16 bits
        for (int step = 0; step < 2; ++step) {
            // SSE2 has no 16-bit "greater or equal", so remainder >= m is tested as remainder > m
            // - 1. For base 100 and weight 16, an estimate of 5 leaves 20, which exceeds 15, so q
            // becomes 6 and the remainder 4; the second step then changes nothing.
            const __m128i more = _mm_cmpgt_epi16(remainder, _mm_sub_epi16(m, one));
            q = _mm_sub_epi16(q, more);
            remainder = _mm_sub_epi16(remainder, _mm_and_si128(more, m));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(quantTable + 8 * y), q);
        const __m128i dequantBase = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Dequant8x8Base[qpRem].data() + 8 * y));
        // The weight multiplies here but divides in quantTable, so the two tables scale in
        // opposite directions. Both are written as 8 packed entries a row; matrixStep applies to
        // the weights only.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dequantTable + 8 * y), _mm_mullo_epi16(dequantBase, m));
    }
}

}  // namespace

// Each operation except the table builder gets two functions: a Kernel form without checks, whose
// caller must already have valid arguments, and an entry that checks, then calls it. The checks
// rely on PRIM_OK being zero, as any non-zero status is returned at once and before anything is
// written by the kernel. The two transform entries test only for null pointers, so the steps are
// taken as given.
#define DEFINE_TRANSFORM8X8_SSE2_SLOT(Slot)                                                                          \
    PrimStatus BuildScaleTables8x8_##Slot(const uint8_t* scalingMatrix, int32_t matrixStep, uint16_t* dequantTable,  \
                                          int16_t* quantTable, int32_t qpRem) {                                      \
        if (const PrimStatus s = CheckBuildScaleTables8x8(scalingMatrix, matrixStep, dequantTable, quantTable, qpRem)) \
            return s;                                                                                                \
        BuildScaleTables8x8Sse2(scalingMatrix, matrixStep, dequantTable, quantTable, qpRem);                         \
        return PRIM_OK;                                                                                              \
    }                                                                                                                \
    void Quant8x8Kernel_##Slot(const int16_t* coeffs, int16_t* levels, int32_t qpPer, int32_t intra,                 \
                               const uint16_t* scanPos, const int16_t* quantTable, int32_t* numNonZero,              \
                               int32_t* lastScanPos) {                                                               \
        Quant8x8Sse2(coeffs, levels, qpPer, intra, scanPos, quantTable, numNonZero, lastScanPos);                    \
    }                                                                                                                \
    PrimStatus Quant8x8_##Slot(const int16_t* coeffs, int16_t* levels, int32_t qpPer, int32_t intra,                 \
                               const uint16_t* scanPos, const int16_t* quantTable, int32_t* numNonZero,              \
                               int32_t* lastScanPos) {                                                               \
        if (const PrimStatus s = CheckQuant8x8(coeffs, levels, qpPer, scanPos, quantTable, numNonZero, lastScanPos)) \
            return s;                                                                                                \
        Quant8x8Kernel_##Slot(coeffs, levels, qpPer, intra, scanPos, quantTable, numNonZero, lastScanPos);           \
        return PRIM_OK;                                                                                              \
    }                                                                                                                \
    void Dequant8x8Kernel_##Slot(int16_t* coeffs, int32_t qpPer, const uint16_t* dequantTable) {                     \
        Dequant8x8Sse2(coeffs, qpPer, dequantTable);                                                                 \
    }                                                                                                                \
    PrimStatus Dequant8x8_##Slot(int16_t* coeffs, int32_t qpPer, const uint16_t* dequantTable) {                     \
        if (const PrimStatus s = CheckDequant8x8(coeffs, qpPer, dequantTable)) return s;                             \
        Dequant8x8Kernel_##Slot(coeffs, qpPer, dequantTable);                                                        \
        return PRIM_OK;                                                                                              \
    }                                                                                                                \
    void ForwardTransform8x8Kernel_##Slot(int16_t* block) { ForwardTransform8x8Sse2(block); }                        \
    PrimStatus ForwardTransform8x8_##Slot(int16_t* block) {                                                          \
        if (!block) return PRIM_ERR_NULL_POINTER;                                                                    \
        ForwardTransform8x8Kernel_##Slot(block);                                                                     \
        return PRIM_OK;                                                                                              \
    }                                                                                                                \
    void InverseTransformAdd8x8Kernel_##Slot(const uint8_t* pred, int32_t predStep, int16_t* coeffs, uint8_t* dst,   \
                                             int32_t dstStep) {                                                      \
        InverseTransformAdd8x8Sse2(pred, predStep, coeffs, dst, dstStep);                                            \
    }                                                                                                                \
    PrimStatus InverseTransformAdd8x8_##Slot(const uint8_t* pred, int32_t predStep, int16_t* coeffs, uint8_t* dst,   \
                                             int32_t dstStep) {                                                      \
        if (!pred || !coeffs || !dst) return PRIM_ERR_NULL_POINTER;                                                  \
        InverseTransformAdd8x8Kernel_##Slot(pred, predStep, coeffs, dst, dstStep);                                   \
        return PRIM_OK;                                                                                              \
    }
