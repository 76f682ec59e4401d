#pragma once
// The 128-bit 16x16 and 8x8 residual kernels of the SSE2 and SSE3 slots: one body,
// compiled into each slot's file, which defines LoadU before including.
#include "block/residual/Residual.h"

#include <cstddef>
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
inline void LumaResidualSse2(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                             int16_t* dcSums, int16_t* residual) {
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

// The four 4x4 SADs of an 8x8 area: rows y and y + 1 of both blocks in one
// register (left block's in the low half), one psadbw for both; the
// pointers step down a row at a time.
inline __m128i NextRowPair(const uint8_t*& row, int32_t step) {
    const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    row += step;
    const __m128i second = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    row += step;
    return _mm_unpacklo_epi32(first, second);
}

inline void ResidualSads8x8Sse2(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                                uint16_t* sads) {
    const __m128i rows01 = _mm_sad_epu8(NextRowPair(src, srcStep), NextRowPair(pred, predStep));
    const __m128i rows23 = _mm_sad_epu8(NextRowPair(src, srcStep), NextRowPair(pred, predStep));
    const __m128i rows45 = _mm_sad_epu8(NextRowPair(src, srcStep), NextRowPair(pred, predStep));
    const __m128i rows67 = _mm_sad_epu8(NextRowPair(src, srcStep), NextRowPair(pred, predStep));
    // Sums in 32-bit lanes 0 and 2 of each band: packed twice, the four in order.
    const __m128i dwords = _mm_packs_epi32(_mm_add_epi32(rows01, rows23), _mm_add_epi32(rows45, rows67));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(sads), _mm_packs_epi32(dwords, dwords));
}

}  // namespace

#define PRIM_DEFINE_RESIDUAL_SADS_SSE2(Slot)                                                                      \
    PrimStatus ComputeResidualSads8x8_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,          \
                                             int32_t predStep, uint16_t* sads) {                                 \
        if (!src || !pred || !sads) return PRIM_ERR_NULL_POINTER;                                                \
        ResidualSads8x8Sse2(src, srcStep, pred, predStep, sads);                                                 \
        return PRIM_OK;                                                                                          \
    }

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
        if (residual) ComputeLumaResidual16x16Kernel_##Slot(src, srcStep, pred, predStep, dcSums, residual);     \
        else ComputeLumaResidual16x16DcKernel_##Slot(src, srcStep, pred, predStep, dcSums);                      \
        return PRIM_OK;                                                                                          \
    }
