#pragma once
// Both chroma planes' chosen prediction and its residual SADs and sums in one
// pass, for the SSE2 and SSE3 slots: each pair of prediction rows is made in
// one register, stored from it and costed from it, so the prediction is never
// read back. The including file defines LoadU.
#include "block/intra/IntraSadKernelsSse2.h"
#include "block/residual/ResidualKernelsSse2.h"

namespace {

// Prediction rows y and y + 1 in the halves of rows: stored at dst (rows 16
// apart) and costed against the source's rows at src, laid out as RowPair8
// lays those out (the left block's halves low, the right one's high), into
// the sums of |s - p| and of the positive s - p (as AddRowPairSads). Equal
// rows (kSame: DC, vertical) are both stored from the low half.
template <bool kSame>
inline __attribute__((always_inline)) void PutAndCostChromaRowPair(__m128i rows, uint8_t* dst, const uint8_t* src,
                                                                   int32_t pitch, __m128i& sad, __m128i& positive) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), rows);
    if (kSame) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), rows);
    else _mm_storeh_pi(reinterpret_cast<__m64*>(dst + 16), _mm_castsi128_ps(rows));
    const __m128i p = _mm_shuffle_epi32(rows, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i s = RowPair8(src, src + pitch);
    sad = AddSad(sad, _mm_sad_epu8(s, p));
    positive = AddSad(positive, _mm_sad_epu8(_mm_subs_epu8(s, p), _mm_setzero_si128()));
}

// One plane of mode Mode (0 DC, 1 horizontal, 2 vertical, 3 plane): its rows
// made two a register as PredictIntraChromaPlanesSse2 and AddChromaRampSadSse2
// make them.
template <int Mode>
inline __attribute__((always_inline)) void PredictAndCostChromaPlaneSse2(const IntraChromaGathered& g, int plane,
                                                                         const uint8_t* src, int32_t pitch,
                                                                         uint8_t* dst, uint16_t* sads, int16_t* sums) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sad[2] = {zero, zero}, positive[2] = {zero, zero};
    // DC: the four values each to four bytes; horizontal: the column's
    // samples each to four bytes, rows 0..3 in upper, 4..7 in lower.
    __m128i upper = zero, lower = zero, lanes0 = zero, lanes1 = zero, c2 = zero;
    if (Mode == 0) {
        int32_t four;
        std::memcpy(&four, g.dc[plane], 4);
        const __m128i pairs = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), _mm_cvtsi32_si128(four));
        const __m128i quads = _mm_unpacklo_epi16(pairs, pairs);
        upper = _mm_shuffle_epi32(quads, _MM_SHUFFLE(1, 0, 1, 0));
        lower = _mm_shuffle_epi32(quads, _MM_SHUFFLE(3, 2, 3, 2));
    } else if (Mode == 1) {
        const __m128i l8 = Load8Bytes(g.left[plane]);
        const __m128i l16 = _mm_unpacklo_epi8(l8, l8);
        upper = _mm_unpacklo_epi16(l16, l16);
        lower = _mm_unpackhi_epi16(l16, l16);
    } else if (Mode == 2) {
        const __m128i t = Load8Bytes(src - pitch);
        upper = _mm_unpacklo_epi64(t, t);
    } else {
        const __m128i c = Splat16(g.ramp[plane].c);
        lanes0 = RampLanes(g.ramp[plane], 0);
        lanes1 = _mm_add_epi16(lanes0, c);
        c2 = _mm_add_epi16(c, c);
    }
#pragma GCC unroll 4
    for (int pair = 0; pair < 4; ++pair) {
        __m128i rows;
        if (Mode == 0) {
            rows = pair < 2 ? upper : lower;
        } else if (Mode == 1) {
            const __m128i half = pair < 2 ? upper : lower;
            rows = pair % 2 ? _mm_unpackhi_epi32(half, half) : _mm_unpacklo_epi32(half, half);
        } else if (Mode == 2) {
            rows = upper;
        } else {
            rows = _mm_packus_epi16(_mm_srai_epi16(lanes0, 5), _mm_srai_epi16(lanes1, 5));
            lanes0 = _mm_add_epi16(lanes0, c2);
            lanes1 = _mm_add_epi16(lanes1, c2);
        }
        PutAndCostChromaRowPair<Mode == 0 || Mode == 2>(rows, dst + 32 * pair, src, pitch, sad[pair / 2],
                                                         positive[pair / 2]);
        src += 2 * static_cast<ptrdiff_t>(pitch);
    }
    StoreFour<true>(sad[0], positive[0], sad[1], positive[1], sads, sums);
}

template <int Mode>
inline __attribute__((always_inline)) void PredictAndCostChromaPlanesSse2(const IntraChromaGathered& g,
                                                                          const uint8_t* cb, const uint8_t* cr,
                                                                          int32_t pitch, uint8_t* dst, uint16_t* sads,
                                                                          int16_t* sums) {
#pragma GCC unroll 1
    for (int plane = 0; plane < 2; ++plane)
        PredictAndCostChromaPlaneSse2<Mode>(g, plane, plane ? cr : cb, pitch, dst + 128 * plane, sads + 4 * plane,
                                            sums + 4 * plane);
}

}  // namespace

#define PRIM_DEFINE_PREDICT_AND_COST_INTRA_CHROMA_SSE2(Slot)                                                      \
    PrimStatus PredictAndCostIntraChromaPlanes_##Slot(int32_t mode, const IntraChromaGathered* gathered,          \
                                                      const uint8_t* cb, const uint8_t* cr, int32_t pitch,       \
                                                      uint8_t* dst, uint16_t* sads, int16_t* sums) {             \
        const PrimStatus status = CheckPredictAndCostIntraChromaPlanes(mode, gathered, cb, cr, dst, sads, sums); \
        if (status != PRIM_OK) return status;                                                                    \
        if (mode == 0) PredictAndCostChromaPlanesSse2<0>(*gathered, cb, cr, pitch, dst, sads, sums);             \
        else if (mode == 1) PredictAndCostChromaPlanesSse2<1>(*gathered, cb, cr, pitch, dst, sads, sums);        \
        else if (mode == 2) PredictAndCostChromaPlanesSse2<2>(*gathered, cb, cr, pitch, dst, sads, sums);        \
        else PredictAndCostChromaPlanesSse2<3>(*gathered, cb, cr, pitch, dst, sads, sums);                       \
        return PRIM_OK;                                                                                          \
    }
