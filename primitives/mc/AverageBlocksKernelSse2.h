#pragma once
// The general averaging kernel of the SSE2 and SSE3 slots, 8 and 4 bytes a
// group in the 128-bit registers.
#include "mc/AverageBlocksSimd.h"
#include "mc/McVector128.h"

#include <cstddef>

namespace {

inline void AverageBlocksGeneralSse2(const AverageBlocksKernelArgs* k) {
    const uint8_t* a = k->a;
    const uint8_t* b = k->b;
    uint8_t* d = k->dst;
    for (uint32_t y = 0; y < k->height; ++y, a += k->aStep, b += k->bStep, d += k->dstStep) {
        uint32_t x = 0;
        for (; x + 8 <= k->width; x += 8)
            V128::StoreBytes<8>(d + x, _mm_avg_epu8(V128::LoadBytes<8>(a + x), V128::LoadBytes<8>(b + x)));
        if (x + 4 <= k->width) {
            V128::StoreBytes<4>(d + x, _mm_avg_epu8(V128::LoadBytes<4>(a + x), V128::LoadBytes<4>(b + x)));
            x += 4;
        }
        AverageTail(a, b, d, x, k->width);
    }
}

// Blocks 8 wide two rows to a 128-bit average (a bi-predicted chroma block
// is both planes' 8 x 8 stacked), the last of an odd height alone.
// Steps of 16 everywhere (the predictions' buffers) as constants, which
// frees the registers of the steps.
template <int32_t Step>
inline void AverageBlockPairRows8(const uint8_t* a, const uint8_t* b, int32_t srcStep, uint8_t* dst,
                                  int32_t dstStep, uint32_t height) {
    if constexpr (Step != 0) srcStep = dstStep = Step;
    const auto rows = [srcStep](const uint8_t* p) {
        return _mm_castpd_si128(
            _mm_loadh_pd(_mm_castsi128_pd(V128::LoadBytes<8>(p)), reinterpret_cast<const double*>(p + srcStep)));
    };
    for (uint32_t pairs = height / 2; pairs != 0; --pairs, a += 2 * srcStep, b += 2 * srcStep, dst += 2 * dstStep) {
        const __m128i v = _mm_avg_epu8(rows(a), rows(b));
        V128::StoreBytes<8>(dst, v);
        _mm_storeh_pd(reinterpret_cast<double*>(dst + dstStep), _mm_castsi128_pd(v));
    }
    if (height & 1) V128::StoreBytes<8>(dst, _mm_avg_epu8(V128::LoadBytes<8>(a), V128::LoadBytes<8>(b)));
}
[[gnu::noinline]] inline void AverageBlockPairRows8Sse2(const uint8_t* a, const uint8_t* b, int32_t srcStep,
                                                        uint8_t* dst, int32_t dstStep, uint32_t height) {
    if (srcStep == 16 && dstStep == 16) AverageBlockPairRows8<16>(a, b, srcStep, dst, dstStep, height);
    else AverageBlockPairRows8<0>(a, b, srcStep, dst, dstStep, height);
}

// Blocks 16 wide a row per 128-bit average, two rows a turn (the
// predictions' buffers, row step 16, as a constant step), the last of an
// odd height alone.
template <int32_t DstStep>
inline void AverageBlockPairRows16(const uint8_t* a, const uint8_t* b, int32_t srcStep, uint8_t* dst,
                                   int32_t dstStep, uint32_t height) {
    if constexpr (DstStep != 0) dstStep = DstStep;
    const auto row = [](const uint8_t* p, const uint8_t* q, uint8_t* out) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(q))));
    };
    for (uint32_t pairs = height / 2; pairs != 0; --pairs, a += 2 * srcStep, b += 2 * srcStep, dst += 2 * dstStep) {
        row(a, b, dst);
        row(a + srcStep, b + srcStep, dst + dstStep);
    }
    if (height & 1) row(a, b, dst);
}

// Blocks 16 wide as above, 8 wide two rows to one 128-bit average, the
// others as AverageBlocks.
inline PrimStatus AverageBlockPairSse2(AverageBlocksKernel general, const uint8_t* a, const uint8_t* b,
                                       int32_t srcStep, uint8_t* dst, int32_t dstStep, uint32_t width,
                                       uint32_t height) {
    if (width != 16 || !a || !b || !dst || height < 2 || height > 16) {
        if (width == 8 && a && b && dst && height >= 2 && height <= 16) {
            AverageBlockPairRows8Sse2(a, b, srcStep, dst, dstStep, height);
            return PRIM_OK;
        }
        return AverageBlocksSimd(general, a, b, dst, width, height, srcStep, dstStep);
    }
    if (dstStep == 16) AverageBlockPairRows16<16>(a, b, srcStep, dst, dstStep, height);
    else AverageBlockPairRows16<0>(a, b, srcStep, dst, dstStep, height);
    return PRIM_OK;
}

// The average of two pairs a row at a time: 16 bytes in one register, 8 or
// 4 in its low half.
template <int W>
inline void AveragePairsRowsSse2(const uint8_t* const* blocks, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                 uint32_t height) {
    const uint8_t *a0 = blocks[0], *b0 = blocks[1], *a1 = blocks[2], *b1 = blocks[3];
    const auto load = [](const uint8_t* p) {
        if constexpr (W == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        else return V128::LoadBytes<W>(p);
    };
    // The four blocks' rows at one offset: one add a row, not four.
    ptrdiff_t at = 0;
    for (uint32_t y = 0; y < height; ++y, at += srcStep, dst += dstStep) {
        const __m128i out =
            _mm_avg_epu8(_mm_avg_epu8(load(a0 + at), load(b0 + at)), _mm_avg_epu8(load(a1 + at), load(b1 + at)));
        if constexpr (W == 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
        else V128::StoreBytes<W>(dst, out);
    }
}

// The SAD against the average of two pairs, a row at a time (rows of 8 or
// 4 in the low half, the rest zero in both operands of psadbw).
template <int W>
inline uint32_t SadPairsRowsSse2(const uint8_t* src, int32_t srcStep, const uint8_t* const* blocks, int32_t refStep,
                                 uint32_t height) {
    const uint8_t *a0 = blocks[0], *b0 = blocks[1], *a1 = blocks[2], *b1 = blocks[3];
    const auto load = [](const uint8_t* p) {
        if constexpr (W == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        else return V128::LoadBytes<W>(p);
    };
    __m128i acc = _mm_setzero_si128();
    // The four blocks' rows at one offset (as AveragePairsRowsSse2).
    ptrdiff_t at = 0;
    for (uint32_t y = 0; y < height; ++y, src += srcStep, at += refStep) {
        const __m128i pred =
            _mm_avg_epu8(_mm_avg_epu8(load(a0 + at), load(b0 + at)), _mm_avg_epu8(load(a1 + at), load(b1 + at)));
        acc = _mm_add_epi32(acc, _mm_sad_epu8(pred, load(src)));
    }
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(acc, _mm_srli_si128(acc, 8))));
}

inline PrimStatus SadAverageBlockPairsSse2(const uint8_t* src, int32_t srcStep, const uint8_t* const* blocks,
                                           int32_t refStep, uint32_t width, uint32_t height, uint32_t* sad) {
    const PrimStatus status = CheckSadAverageBlockPairsArgs(src, blocks, width, height, sad);
    if (status != PRIM_OK) return status;
    *sad = width == 16  ? SadPairsRowsSse2<16>(src, srcStep, blocks, refStep, height)
           : width == 8 ? SadPairsRowsSse2<8>(src, srcStep, blocks, refStep, height)
                        : SadPairsRowsSse2<4>(src, srcStep, blocks, refStep, height);
    return PRIM_OK;
}

inline PrimStatus AverageBlockPairsSse2(const uint8_t* const* blocks, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                        uint32_t width, uint32_t height) {
    const PrimStatus status = CheckAverageBlockPairsArgs(blocks, dst, width, height);
    if (status != PRIM_OK) return status;
    if (width == 16) AveragePairsRowsSse2<16>(blocks, srcStep, dst, dstStep, height);
    else if (width == 8) AveragePairsRowsSse2<8>(blocks, srcStep, dst, dstStep, height);
    else AveragePairsRowsSse2<4>(blocks, srcStep, dst, dstStep, height);
    return PRIM_OK;
}

}  // namespace
