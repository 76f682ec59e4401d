#pragma once
// The chosen 16x16 prediction and its residual SADs and sums in one pass, for
// the SSE2 and SSE3 slots: each prediction row is made in a register, stored
// from it and costed from it, so the prediction is never read back. The
// including file defines LoadU.
#include "block/intra/IntraSadKernelsSse2.h"
#include "block/residual/ResidualKernelsSse2.h"

namespace {

// Mode Mode's prediction rows as the 16x16 costing makes its candidates (the
// ramp's as RampSadSse2): row k of the current band of four.
template <int Mode>
struct LumaPredictionRows {
    __m128i same, quads, left, lanes0, lanes1, c;
    explicit LumaPredictionRows(const IntraLumaGathered& g, const uint8_t* top) {
        same = quads = left = lanes0 = lanes1 = c = _mm_setzero_si128();
        if (Mode == 0) same = LoadU(top);
        if (Mode == 1) left = LoadU(g.left);
        if (Mode == 2) same = _mm_set1_epi8(static_cast<char>(g.dc));
        if (Mode == 3) {
            c = Splat16(g.ramp.c);
            lanes0 = RampLanes(g.ramp, 0);
            lanes1 = RampLanes(g.ramp, 8);
        }
    }
    // Horizontal: the band's four left samples, each to four bytes.
    void StartBand() {
        if (Mode != 1) return;
        const __m128i pairs = _mm_unpacklo_epi8(left, left);
        quads = _mm_unpacklo_epi16(pairs, pairs);
        left = _mm_srli_si128(left, 4);
    }
    template <int k>
    __m128i Row() {
        if (Mode == 1) return _mm_shuffle_epi32(quads, _MM_SHUFFLE(k, k, k, k));
        if (Mode != 3) return same;
        const __m128i row = _mm_packus_epi16(_mm_srai_epi16(lanes0, 5), _mm_srai_epi16(lanes1, 5));
        lanes0 = _mm_add_epi16(lanes0, c);
        lanes1 = _mm_add_epi16(lanes1, c);
        return row;
    }
};

// Prediction rows y and y + 1 stored at dst (rows 16 apart) and costed
// against the source's at src as the 16x16 residual kernel costs them: the
// left blocks' sums into sadLeft and positiveLeft, the right ones' into the
// others.
inline __attribute__((always_inline)) void PutAndCostLumaRowPair(__m128i p0, __m128i p1, const uint8_t* src,
                                                                 int32_t pitch, uint8_t* dst, __m128i& sadLeft,
                                                                 __m128i& positiveLeft, __m128i& sadRight,
                                                                 __m128i& positiveRight) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), p0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), p1);
    const __m128i s0 = LoadU(src), s1 = LoadU(src + pitch);
    AddRowPairSads<true>(_mm_unpacklo_epi32(s0, s1), _mm_unpacklo_epi32(p0, p1), sadLeft, positiveLeft);
    AddRowPairSads<true>(_mm_unpackhi_epi32(s0, s1), _mm_unpackhi_epi32(p0, p1), sadRight, positiveRight);
}

// A band of four rows: {S0..S3, D0..D3} in 16-bit lanes, S the blocks'
// absolute sums, D their residual sums.
template <int Mode>
inline __attribute__((always_inline)) __m128i PredictAndCostLumaBand(LumaPredictionRows<Mode>& rows, const uint8_t* src,
                                                                     int32_t pitch, uint8_t* dst) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sadLeft = zero, positiveLeft = zero, sadRight = zero, positiveRight = zero;
    rows.StartBand();
    const __m128i p0 = rows.template Row<0>();
    const __m128i p1 = rows.template Row<1>();
    PutAndCostLumaRowPair(p0, p1, src, pitch, dst, sadLeft, positiveLeft, sadRight, positiveRight);
    const __m128i p2 = rows.template Row<2>();
    const __m128i p3 = rows.template Row<3>();
    PutAndCostLumaRowPair(p2, p3, src + 2 * static_cast<ptrdiff_t>(pitch), pitch, dst + 32, sadLeft, positiveLeft,
                          sadRight, positiveRight);
    const __m128i s = _mm_packs_epi32(sadLeft, sadRight);
    const __m128i p = _mm_packs_epi32(positiveLeft, positiveRight);
    return _mm_packs_epi32(s, _mm_sub_epi32(_mm_add_epi32(p, p), s));
}

// Two bands' values go out in one 16-byte store each.
template <int Mode>
inline __attribute__((always_inline)) void PredictAndCostIntra16x16Sse2(const IntraLumaGathered& g, const uint8_t* src,
                                                                        int32_t pitch, uint8_t* dst, uint16_t* sads,
                                                                        int16_t* sums) {
    LumaPredictionRows<Mode> rows(g, src - pitch);
#pragma GCC unroll 1
    for (int half = 0; half < 2; ++half) {
        const __m128i top = PredictAndCostLumaBand(rows, src, pitch, dst);
        const __m128i bottom = PredictAndCostLumaBand(rows, src + 4 * static_cast<ptrdiff_t>(pitch), pitch, dst + 64);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sads + 8 * half), _mm_unpacklo_epi64(top, bottom));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 8 * half), _mm_unpackhi_epi64(top, bottom));
        src += 8 * static_cast<ptrdiff_t>(pitch);
        dst += 128;
    }
}

}  // namespace

#define PRIM_DEFINE_PREDICT_AND_COST_INTRA_16X16_SSE2(Slot)                                                    \
    PrimStatus PredictAndCostIntra16x16_##Slot(int32_t mode, const IntraLumaGathered* gathered,                \
                                               const uint8_t* src, int32_t pitch, uint8_t* dst, uint16_t* sads, \
                                               int16_t* sums) {                                                \
        const PrimStatus status = CheckPredictAndCostIntra16x16(mode, gathered, src, dst, sads, sums);        \
        if (status != PRIM_OK) return status;                                                                 \
        if (mode == 0) PredictAndCostIntra16x16Sse2<0>(*gathered, src, pitch, dst, sads, sums);                \
        else if (mode == 1) PredictAndCostIntra16x16Sse2<1>(*gathered, src, pitch, dst, sads, sums);           \
        else if (mode == 2) PredictAndCostIntra16x16Sse2<2>(*gathered, src, pitch, dst, sads, sums);           \
        else PredictAndCostIntra16x16Sse2<3>(*gathered, src, pitch, dst, sads, sums);                          \
        return PRIM_OK;                                                                                       \
    }
