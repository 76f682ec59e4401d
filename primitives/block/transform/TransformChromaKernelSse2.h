#pragma once
// The both-planes chroma DC kernels of the SSE2 and SSE3 slots: one plane's
// four values in each half of a register, with the lane operations of the
// one-plane kernels (ForwardTransformQuantChromaDc2x2Sse2, and
// DequantChromaDc2x2Plain's 16-bit wrapping), so the same results.
#include "block/copy_region/CopyRegionKernelSse2.h"
#include "block/transform/Transform4x4KernelSse2.h"
#include "block/transform/TransformChromaSlot.h"
#include "block/transform/TransformDcKernelSse2.h"

#include <emmintrin.h>

namespace {

inline PrimStatus ForwardChromaDcsSse2(int16_t* dcLevels, int16_t* dcCoeffs, int32_t rounding, int32_t factor,
                                       int32_t qbits, int8_t* numNonZero) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i w = Hadamard2x2Halves<true>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dcLevels)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dcCoeffs), w);
    const __m128i sign = _mm_cmpgt_epi16(zero, w);
    const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(w, sign), sign);
    const __m128i v = QuantiseDcEight(magnitude, _mm_set1_epi32(factor), _mm_set1_epi32(rounding),
                                      _mm_cvtsi32_si128(qbits));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dcLevels), _mm_sub_epi16(_mm_xor_si128(v, sign), sign));
    // 1 in the lanes of non-zero levels, summed over each half.
    const __m128i counts = _mm_sad_epu8(_mm_sub_epi16(zero, _mm_cmpgt_epi16(v, zero)), zero);
    const int32_t cb = _mm_cvtsi128_si32(counts), cr = _mm_extract_epi16(counts, 4);
    numNonZero[0] = static_cast<int8_t>(dcLevels[0] ? -cb : cb);
    numNonZero[1] = static_cast<int8_t>(dcLevels[4] ? -cr : cr);
    return _mm_movemask_epi8(_mm_cmpgt_epi16(v, _mm_set1_epi16(2063))) ? PRIM_ERR_LEVEL_OVERFLOW : PRIM_OK;
}

// (h * f) >> 1 cut to 16 bits: for an even f the low half of h * (f / 2).
inline void DequantChromaDcsSse2(int16_t* dcLevels, int32_t qp) {
    __m128i* levels = reinterpret_cast<__m128i*>(dcLevels);
    const __m128i h = Hadamard2x2Halves<true>(_mm_loadu_si128(levels));
    const int32_t f = DequantFactorsByQp[qp][0];
    if (f & 1)
        _mm_storeu_si128(levels, ScaleDcEight(h, _mm_set1_epi32(f), _mm_setzero_si128(), _mm_cvtsi32_si128(1)));
    else
        _mm_storeu_si128(levels, _mm_mullo_epi16(h, _mm_set1_epi16(static_cast<int16_t>(f >> 1))));
}

// One plane of AddChromaDcsSse2 (r: its four rounded DCs in the low lanes).
inline void AddPlaneDcsSse2(const uint8_t* pred, int32_t predStep, __m128i r, bool zero, uint8_t* dst,
                            int32_t dstStep) {
    if (zero) CopyBlockSse2<8, 8>(pred, predStep, dst, dstStep);  // the prediction unchanged
    else AddRoundedDcsTo8x8(pred, predStep, r, dst, dstStep);
}

// AddBlockDcsSse2's two-block rows for each plane, the DCs of both rounded
// at once; a plane whose DCs all round to 0 keeps its prediction.
inline void AddChromaDcsSse2(const uint8_t* pred, int32_t predStep, const int16_t* dcs, uint8_t* cb, uint8_t* cr,
                             int32_t dstStep) {
    const __m128i r = _mm_srai_epi16(
        _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dcs)), _mm_set1_epi16(32)), 6);
    const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi16(r, _mm_setzero_si128()));
    AddPlaneDcsSse2(pred, predStep, r, (zeros & 0xFF) == 0xFF, cb, dstStep);
    AddPlaneDcsSse2(pred + 8 * predStep, predStep, _mm_unpackhi_epi64(r, r), zeros >> 8 == 0xFF, cr, dstStep);
}

// The one-block reconstruction inline in the loop over the coded blocks.
[[gnu::always_inline]] inline void InverseBlockSse2(const uint8_t* pred, int16_t* coeffs, const int16_t* dc,
                                                    uint8_t* dst, int32_t predStep, int32_t dstStep, int32_t qp,
                                                    int32_t hasAc) {
    DequantInverseTransformAdd4x4Sse2(pred, coeffs, dc, dst, predStep, dstStep, qp, hasAc);
}

}  // namespace
