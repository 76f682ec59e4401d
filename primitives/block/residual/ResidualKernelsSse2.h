#pragma once
// The 128-bit 16x16 and 8x8 residual kernels of the SSE2 and SSE3 slots: one body,
// compiled into each slot's file, which defines LoadU before including.
#include "block/residual/Residual.h"
#include "block/residual/Residual4x4KernelSse2.h"

#include <cstddef>
#include <cstring>
#include <emmintrin.h>

namespace {

inline bool AllAligned16(const void* a, int32_t aStep, const void* b, int32_t bStep) {
    return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b) | static_cast<uint32_t>(aStep) |
             static_cast<uint32_t>(bStep)) & 15) == 0;
}

// Four block sums from the column sums of columns 0..7 and 8..15.
inline __m128i BlockSums4(__m128i sumLo, __m128i sumHi) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(sumLo, ones), _mm_madd_epi16(sumHi, ones));
    const __m128i sums = _mm_madd_epi16(pairs, ones);
    return _mm_packs_epi32(sums, sums);
}

template <bool kStore, bool kAligned>
inline void LumaResidualRows(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                             int16_t* dcSums, int16_t* residual) {
    const __m128i zero = _mm_setzero_si128();
    for (int by = 0; by < 4; ++by) {
        __m128i sumLo = zero, sumHi = zero;
#pragma GCC unroll 4
        for (int y = 0; y < 4; ++y, src += srcStep, pred += predStep) {
            const __m128i s = kAligned ? _mm_load_si128(reinterpret_cast<const __m128i*>(src)) : LoadU(src);
            const __m128i p = kAligned ? _mm_load_si128(reinterpret_cast<const __m128i*>(pred)) : LoadU(pred);
            const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero));
            const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(p, zero));
            if (kStore) {
                int16_t* row = residual + 64 * by + 4 * y;  // block 4·by, row y
                _mm_storel_epi64(reinterpret_cast<__m128i*>(row), lo);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 16), _mm_srli_si128(lo, 8));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 32), hi);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 48), _mm_srli_si128(hi, 8));
            }
            sumLo = _mm_add_epi16(sumLo, lo);
            sumHi = _mm_add_epi16(sumHi, hi);
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dcSums + 4 * by), BlockSums4(sumLo, sumHi));
    }
}

template <bool kStore>
[[gnu::always_inline]] inline void LumaResidualSse2(const uint8_t* src, int32_t srcStep, const uint8_t* pred,
                                                    int32_t predStep, int16_t* dcSums, int16_t* residual) {
    if (AllAligned16(src, srcStep, pred, predStep))
        LumaResidualRows<kStore, true>(src, srcStep, pred, predStep, dcSums, residual);
    else LumaResidualRows<kStore, false>(src, srcStep, pred, predStep, dcSums, residual);
}

// The 8x8 chroma area in 8-wide rows: a row's left half goes to the left
// block, its right half to the right one; 8-byte loads only, so nothing
// outside the area is read.
// Four rows of the area: the column sums; the rows' residuals go to the left
// block and the one after it (16 values on).
template <bool kStore>
inline __m128i ChromaBandSse2(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                              int16_t* leftBlock) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
        const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + y * srcStep));
        const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + y * predStep));
        const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero));
        if (kStore) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(leftBlock + 4 * y), d);
            _mm_storeh_pd(reinterpret_cast<double*>(leftBlock + 16 + 4 * y), _mm_castsi128_pd(d));
        }
        sum = _mm_add_epi16(sum, d);
    }
    return sum;
}

// The 8x8 chroma area in 8-wide rows: a row's left half goes to the left
// block, its right half to the right one; 8-byte loads only, so nothing
// outside the area is read.
template <bool kStore>
inline void ChromaResidualSse2(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                               int16_t* dcSums, int16_t* residual) {
    const __m128i top = ChromaBandSse2<kStore>(src, srcStep, pred, predStep, residual);
    const __m128i bottom = ChromaBandSse2<kStore>(src + 4 * static_cast<ptrdiff_t>(srcStep), srcStep,
                                                  pred + 4 * static_cast<ptrdiff_t>(predStep), predStep,
                                                  kStore ? residual + 32 : nullptr);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dcSums), BlockSums4(top, bottom));
}

// ComputeResidualSads: rows y and y + 1 of a 4-wide block in one 64-bit
// half, so one psadbw gives two blocks' sums. With P the sum of the
// positive residuals (psadbw of src - pred saturated at 0) and S the
// absolute sum, the residual sum is 2P - S.
// S and P of a row pair of two blocks added to sad and positive.
template <bool kSums>
inline void AddRowPairSads(__m128i s, __m128i p, __m128i& sad, __m128i& positive) {
    sad = _mm_add_epi32(sad, _mm_sad_epu8(s, p));
    if (kSums) positive = _mm_add_epi32(positive, _mm_sad_epu8(_mm_subs_epu8(s, p), _mm_setzero_si128()));
}

// Four blocks' values from two pair registers (blocks 0-1, 2-3): the low
// 16 bits of each 64-bit lane, in order.
inline __m128i GatherFour(__m128i lo, __m128i hi) {
    const __m128i dwords = _mm_packs_epi32(lo, hi);
    return _mm_packs_epi32(dwords, dwords);
}

template <bool kSums>
inline void StoreFour(__m128i sadA, __m128i positiveA, __m128i sadB, __m128i positiveB, uint16_t* sads,
                      int16_t* dcSums) {
    const __m128i s = GatherFour(sadA, sadB);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(sads), s);
    if (kSums) {
        const __m128i p = GatherFour(positiveA, positiveB);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dcSums), _mm_sub_epi16(_mm_add_epi16(p, p), s));
    }
}

// The prediction's row step: the encoder's prediction buffers have rows of
// 16 (kPredStep 16, a constant the addressing absorbs), any other comes at
// run time (kPredStep 0).
template <int kPredStep>
struct PredRows {
    const uint8_t* base;
    int32_t step;
    const uint8_t* Row(int y) const { return base + y * (kPredStep ? kPredStep : step); }
};

// Rows y and y + 1 of two side-by-side blocks as {first[0..3], second[0..3],
// first[4..7], second[4..7]}.
inline __m128i RowPair8(const uint8_t* first, const uint8_t* second) {
    return _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second)));
}

// The 8x8 area: the top pair of blocks, then the bottom one.
template <bool kSums, int kPredStep>
inline void ResidualSads8x8Sse2(const uint8_t* src, int32_t srcStep, PredRows<kPredStep> pred, uint16_t* sads,
                                int16_t* dcSums) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sad[2] = {zero, zero}, positive[2] = {zero, zero};
#pragma GCC unroll 1
    for (int band = 0; band < 2; ++band, src += 4 * static_cast<ptrdiff_t>(srcStep), pred.base = pred.Row(4)) {
        const ptrdiff_t step = srcStep;
        AddRowPairSads<kSums>(RowPair8(src, src + step), RowPair8(pred.Row(0), pred.Row(1)), sad[band], positive[band]);
        AddRowPairSads<kSums>(RowPair8(src + 2 * step, src + 3 * step), RowPair8(pred.Row(2), pred.Row(3)), sad[band],
                              positive[band]);
    }
    StoreFour<kSums>(sad[0], positive[0], sad[1], positive[1], sads, dcSums);
}

// The 16x16 area a band of four blocks at a time: 16-byte rows, whose
// 32-bit interleave gives blocks 0-1 in the low half and 2-3 in the high.
// A band's S in 32-bit lanes; with kSums, {S0..S3, D0..D3} in 16 bits, D
// its residual sums.
template <bool kSums, int kPredStep>
inline __m128i ResidualSadsBand16Sse2(const uint8_t*& src, int32_t srcStep, PredRows<kPredStep>& pred) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sadLeft = zero, positiveLeft = zero, sadRight = zero, positiveRight = zero;
#pragma GCC unroll 1
    for (int y = 0; y < 4; y += 2) {
        const __m128i s0 = LoadU(src), s1 = LoadU(src + srcStep);
        const __m128i p0 = LoadU(pred.Row(0)), p1 = LoadU(pred.Row(1));
        src += 2 * static_cast<ptrdiff_t>(srcStep);
        pred.base = pred.Row(2);
        AddRowPairSads<kSums>(_mm_unpacklo_epi32(s0, s1), _mm_unpacklo_epi32(p0, p1), sadLeft, positiveLeft);
        AddRowPairSads<kSums>(_mm_unpackhi_epi32(s0, s1), _mm_unpackhi_epi32(p0, p1), sadRight, positiveRight);
    }
    const __m128i s = _mm_packs_epi32(sadLeft, sadRight);
    if (!kSums) return s;
    const __m128i p = _mm_packs_epi32(positiveLeft, positiveRight);
    return _mm_packs_epi32(s, _mm_sub_epi32(_mm_add_epi32(p, p), s));
}

// Two bands' values go out in one 16-byte store each: the callers read the
// sixteen values with 16-byte loads, which two 8-byte stores do not forward
// to (the load waits until both stores are written).
template <bool kSums, int kPredStep>
inline void ResidualSads16x16Sse2(const uint8_t* src, int32_t srcStep, PredRows<kPredStep> pred, uint16_t* sads,
                                  int16_t* dcSums) {
#pragma GCC unroll 1
    for (int half = 0; half < 2; ++half) {
        const __m128i top = ResidualSadsBand16Sse2<kSums>(src, srcStep, pred);
        const __m128i bottom = ResidualSadsBand16Sse2<kSums>(src, srcStep, pred);
        if (kSums) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sads + 8 * half), _mm_unpacklo_epi64(top, bottom));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dcSums + 8 * half), _mm_unpackhi_epi64(top, bottom));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sads + 8 * half), _mm_packs_epi32(top, bottom));
        }
    }
}

template <int kPredStep>
inline void ResidualSadsSse2(const uint8_t* src, int32_t srcStep, PredRows<kPredStep> pred, int32_t blocks,
                             uint16_t* sads, int16_t* dcSums) {
    if (blocks == 2) {
        if (dcSums) ResidualSads8x8Sse2<true>(src, srcStep, pred, sads, dcSums);
        else ResidualSads8x8Sse2<false>(src, srcStep, pred, sads, nullptr);
    } else {
        if (dcSums) ResidualSads16x16Sse2<true>(src, srcStep, pred, sads, dcSums);
        else ResidualSads16x16Sse2<false>(src, srcStep, pred, sads, nullptr);
    }
}

// Both chroma planes: cb's area against the top half of the prediction, cr's
// against the bottom one.
template <int kPredStep>
inline void ChromaResidualSadsSse2(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, PredRows<kPredStep> pred,
                                   uint16_t* sads, int16_t* dcSums) {
    const PredRows<kPredStep> crPred{pred.Row(8), pred.step};
    if (dcSums) {
        ResidualSads8x8Sse2<true>(cb, srcStep, pred, sads, dcSums);
        ResidualSads8x8Sse2<true>(cr, srcStep, crPred, sads + 4, dcSums + 4);
    } else {
        ResidualSads8x8Sse2<false>(cb, srcStep, pred, sads, nullptr);
        ResidualSads8x8Sse2<false>(cr, srcStep, crPred, sads + 4, nullptr);
    }
}

}  // namespace

#define PRIM_DEFINE_RESIDUAL_SADS_SSE2(Slot)                                                                      \
    PrimStatus ComputeChromaResidualSads_##Slot(const uint8_t* cb, const uint8_t* cr, int32_t srcStep,            \
                                                const uint8_t* pred, int32_t predStep, uint16_t* sads,           \
                                                int16_t* dcSums) {                                                 \
        if (!cb || !cr || !pred || !sads) return PRIM_ERR_NULL_POINTER;                                          \
        if (predStep == 16) ChromaResidualSadsSse2(cb, cr, srcStep, PredRows<16>{pred, 16}, sads, dcSums);       \
        else ChromaResidualSadsSse2(cb, cr, srcStep, PredRows<0>{pred, predStep}, sads, dcSums);                 \
        return PRIM_OK;                                                                                          \
    }                                                                                                            \
    PrimStatus ComputeResidualSads_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,             \
                                          int32_t predStep, int32_t blocks, uint16_t* sads, int16_t* dcSums) {    \
        if (!src || !pred || !sads) return PRIM_ERR_NULL_POINTER;                                                \
        if (blocks != 2 && blocks != 4) return PRIM_ERR_OUT_OF_RANGE;                                            \
        if (predStep == 16) ResidualSadsSse2(src, srcStep, PredRows<16>{pred, 16}, blocks, sads, dcSums);        \
        else ResidualSadsSse2(src, srcStep, PredRows<0>{pred, predStep}, blocks, sads, dcSums);                 \
        return PRIM_OK;                                                                                          \
    }

#define PRIM_DEFINE_RESIDUAL_4X4_SSE2(Slot)                                                                       \
    void ComputeResidual4x4Kernel_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,               \
                                         int32_t predStep, int16_t* residual, int32_t residualStep) {            \
        Residual4x4Sse2(src, srcStep, pred, predStep, residual, residualStep);                                   \
    }                                                                                                            \
    PRIM_DEFINE_RESIDUAL_4X4_ENTRY(Slot)

// The 8x8 chroma kernels on 128-bit registers.
#define PRIM_DEFINE_RESIDUAL_CHROMA_SSE2_FAMILY(Slot)                                                             \
    void ComputeChromaResidual8x8Kernel_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,         \
                                               int32_t predStep, int16_t* dcSums, int16_t* residual) {           \
        ChromaResidualSse2<true>(src, srcStep, pred, predStep, dcSums, residual);                                \
    }                                                                                                            \
    void ComputeChromaResidual8x8DcKernel_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,       \
                                                 int32_t predStep, int16_t* dcSums) {                            \
        ChromaResidualSse2<false>(src, srcStep, pred, predStep, dcSums, nullptr);                                \
    }                                                                                                            \
    PRIM_DEFINE_RESIDUAL_CHROMA_ENTRY(Slot)

#define PRIM_DEFINE_RESIDUAL_16X16_SSE2_FAMILY(Slot)                                                              \
    void ComputeLumaResidual16x16Kernel_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,         \
                                               int32_t predStep, int16_t* dcSums, int16_t* residual) {           \
        LumaResidualSse2<true>(src, srcStep, pred, predStep, dcSums, residual);                                  \
    }                                                                                                            \
    void ComputeLumaResidual16x16DcKernel_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,       \
                                                 int32_t predStep, int16_t* dcSums) {                            \
        LumaResidualSse2<false>(src, srcStep, pred, predStep, dcSums, nullptr);                                  \
    }                                                                                                            \
    PrimStatus ComputeLumaResidual16x16_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,        \
                                               int32_t predStep, int16_t* dcSums, int16_t* residual) {           \
        if (!src || !pred || !dcSums) return PRIM_ERR_NULL_POINTER;                                              \
        if (residual) LumaResidualSse2<true>(src, srcStep, pred, predStep, dcSums, residual);                    \
        else LumaResidualSse2<false>(src, srcStep, pred, predStep, dcSums, nullptr);                             \
        return PRIM_OK;                                                                                          \
    }

// ComputeResidualSpreads on 128-bit registers: a band of blocks at a time in
// 16-bit lanes, each block's mean in the four lanes of its columns.
namespace {
// The rows' values are gathered with saturating adds: a column's four
// values sum to at most 2040, so they never saturate, and the compiler keeps
// them a chain instead of reassociating them into a tree that spills.
inline __m128i AbsDiffFromMean(__m128i s, __m128i p, __m128i mean) {
    const __m128i d = _mm_sub_epi16(_mm_sub_epi16(s, p), mean);
    return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}

// The rounded means of the blocks whose sums are the low 16-bit lanes of
// sums, each twice: {m0, m0, m1, m1, m2, m2, m3, m3}.
inline __m128i PairedMeans(__m128i sums) {
    const __m128i means = _mm_srai_epi16(_mm_add_epi16(sums, _mm_set1_epi16(8)), 4);
    return _mm_unpacklo_epi16(means, means);
}

// A band's four spreads in 32-bit lanes, the blocks' means paired as
// PairedMeans gives them.
template <int kPredStep>
inline __m128i ResidualSpreadsBand16Sse2(const uint8_t*& src, int32_t srcStep, PredRows<kPredStep>& pred,
                                         __m128i paired) {
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
    const __m128i meanLo = _mm_unpacklo_epi32(paired, paired), meanHi = _mm_unpackhi_epi32(paired, paired);
    __m128i lo = zero, hi = zero;
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
        const __m128i s = LoadU(src), p = LoadU(pred.Row(y));
        src += srcStep;
        lo = _mm_adds_epi16(lo, AbsDiffFromMean(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero), meanLo));
        hi = _mm_adds_epi16(hi, AbsDiffFromMean(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(p, zero), meanHi));
    }
    pred.base = pred.Row(4);
    const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(lo, ones), _mm_madd_epi16(hi, ones));
    return _mm_madd_epi16(pairs, ones);
}

// Two bands at a time, their spreads in one 16-byte store (see
// ResidualSads16x16Sse2).
template <int kPredStep>
inline void ResidualSpreads16x16Sse2(const uint8_t* src, int32_t srcStep, PredRows<kPredStep> pred,
                                     const int16_t* dcSums, uint16_t* spreads) {
#pragma GCC unroll 1
    for (int half = 0; half < 2; ++half) {
        const __m128i sums = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dcSums + 8 * half));
        const __m128i means = _mm_srai_epi16(_mm_add_epi16(sums, _mm_set1_epi16(8)), 4);
        const __m128i top = ResidualSpreadsBand16Sse2(src, srcStep, pred, _mm_unpacklo_epi16(means, means));
        const __m128i bottom = ResidualSpreadsBand16Sse2(src, srcStep, pred, _mm_unpackhi_epi16(means, means));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(spreads + 8 * half), _mm_packs_epi32(top, bottom));
    }
}

// The 8x8 area in 8-byte rows: the top band, then the bottom one.
template <int kPredStep>
inline void ResidualSpreads8x8Sse2(const uint8_t* src, int32_t srcStep, PredRows<kPredStep> pred,
                                   const int16_t* dcSums, uint16_t* spreads) {
    const __m128i zero = _mm_setzero_si128();
    int32_t pairs[2];
    std::memcpy(pairs, dcSums, sizeof pairs);
    __m128i band[2];
#pragma GCC unroll 1
    for (int b = 0; b < 2; ++b) {
        const __m128i paired = PairedMeans(_mm_cvtsi32_si128(pairs[b]));
        const __m128i mean = _mm_unpacklo_epi32(paired, paired);
        __m128i sum = zero;
#pragma GCC unroll 4
        for (int y = 0; y < 4; ++y) {
            const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
            const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred.Row(y)));
            src += srcStep;
            sum = _mm_adds_epi16(sum, AbsDiffFromMean(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero), mean));
        }
        pred.base = pred.Row(4);
        band[b] = sum;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(spreads), BlockSums4(band[0], band[1]));
}

template <int kPredStep>
inline void ResidualSpreadsSse2(const uint8_t* src, int32_t srcStep, PredRows<kPredStep> pred, int32_t blocks,
                                const int16_t* dcSums, uint16_t* spreads) {
    if (blocks == 2) ResidualSpreads8x8Sse2(src, srcStep, pred, dcSums, spreads);
    else ResidualSpreads16x16Sse2(src, srcStep, pred, dcSums, spreads);
}
}  // namespace

#define PRIM_DEFINE_RESIDUAL_SPREADS_SSE2(Slot)                                                                   \
    PrimStatus ComputeResidualSpreads_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,          \
                                             int32_t predStep, int32_t blocks, const int16_t* dcSums,             \
                                             uint16_t* spreads) {                                                 \
        if (!src || !pred || !dcSums || !spreads) return PRIM_ERR_NULL_POINTER;                                  \
        if (blocks != 2 && blocks != 4) return PRIM_ERR_OUT_OF_RANGE;                                            \
        if (predStep == 16) ResidualSpreadsSse2(src, srcStep, PredRows<16>{pred, 16}, blocks, dcSums, spreads);  \
        else ResidualSpreadsSse2(src, srcStep, PredRows<0>{pred, predStep}, blocks, dcSums, spreads);            \
        return PRIM_OK;                                                                                          \
    }
