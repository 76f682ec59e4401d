#pragma once
// The 64-bit residual code of the SSE slot, and the 4x4 one of the SSE2 and
// SSE3 slots: one body, compiled into each slot's file. Loads of 4 bytes (4x4) or 8 bytes
// (8-wide bands) only, so nothing outside the block is read. Callers end
// with _mm_empty().
#include "block/residual/Residual.h"

#include <cstddef>
#include <cstring>
#include <mmintrin.h>
#include <xmmintrin.h>

namespace {

inline __m64 MmxLoad8(const uint8_t* p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}
inline __m64 MmxLoad4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si64(v);
}
inline void MmxStore8(void* p, __m64 v) { std::memcpy(p, &v, 8); }

inline void Residual4x4Mmx(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                           int16_t* residual, int32_t residualStep) {
    const __m64 zero = _mm_setzero_si64();
    uint8_t* out = reinterpret_cast<uint8_t*>(residual);
    #pragma GCC unroll 4
    for (int r = 0; r < 4; ++r, src += srcStep, pred += predStep, out += residualStep)
        MmxStore8(out, _mm_sub_pi16(_mm_unpacklo_pi8(MmxLoad4(src), zero), _mm_unpacklo_pi8(MmxLoad4(pred), zero)));
}

// Sum of four column sums (16-bit lanes) by a multiply-add against ones,
// packed back to 16 bits with signed saturation (never reached).
inline int16_t BlockSumMmx(__m64 columnSums) {
    const __m64 pairs = _mm_madd_pi16(columnSums, _mm_set1_pi16(1));
    const __m64 total = _mm_add_pi32(pairs, _mm_srli_si64(pairs, 32));
    return static_cast<int16_t>(_mm_cvtsi64_si32(_mm_packs_pi32(total, total)));
}

// One band of four rows and 8 columns: the left 4x4 block goes to
// residual[left], the right one to residual[left + 16] (null: sums only).
template <bool kStore>
inline void Band8x4Mmx(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                       int16_t* leftBlock, int16_t* dcLeft) {
    const __m64 zero = _mm_setzero_si64();
    __m64 sumLeft = zero, sumRight = zero;
    #pragma GCC unroll 4
    for (int y = 0; y < 4; ++y, src += srcStep, pred += predStep) {
        const __m64 s = MmxLoad8(src), p = MmxLoad8(pred);
        const __m64 left = _mm_sub_pi16(_mm_unpacklo_pi8(s, zero), _mm_unpacklo_pi8(p, zero));
        const __m64 right = _mm_sub_pi16(_mm_unpackhi_pi8(s, zero), _mm_unpackhi_pi8(p, zero));
        if (kStore) {
            MmxStore8(leftBlock + 4 * y, left);
            MmxStore8(leftBlock + 16 + 4 * y, right);
        }
        sumLeft = _mm_add_pi16(sumLeft, left);
        sumRight = _mm_add_pi16(sumRight, right);
    }
    dcLeft[0] = BlockSumMmx(sumLeft);
    dcLeft[1] = BlockSumMmx(sumRight);
}

// An area of n x n 4x4 blocks in 8-wide bands (n = 2: 8x8, n = 4: 16x16).
template <bool kStore, int n>
inline void BlockSplitMmx(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                          int16_t* dcSums, int16_t* residual) {
    for (int by = 0; by < n; ++by)
        for (int bx = 0; bx < n; bx += 2) {
            const ptrdiff_t row = static_cast<ptrdiff_t>(4 * by);
            const int b = n * by + bx;
            Band8x4Mmx<kStore>(src + row * srcStep + 4 * bx, srcStep, pred + row * predStep + 4 * bx, predStep,
                               kStore ? residual + 16 * b : nullptr, dcSums + b);
        }
}

}  // namespace

// ComputeResidualSads on 64-bit registers (psadbw of SSE): two blocks of a
// band at a time, rows y and y + 1 of one block in a register; the values
// of four blocks gathered into one 8-byte store.
namespace {

// Blocks side by side in 8 columns of four rows: each one's absolute
// residual sum and, with kSums, its residual sum (the source's sum less the
// prediction's), in the low 16 bits of left and right.
template <bool kSums>
inline void PairSadsMmx(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep, __m64& left,
                        __m64& right, __m64& sumLeft, __m64& sumRight) {
    const __m64 zero = _mm_setzero_si64();
    left = right = sumLeft = sumRight = zero;
#pragma GCC unroll 2
    for (int y = 0; y < 4; y += 2, src += 2 * srcStep, pred += 2 * predStep) {
        const __m64 s0 = MmxLoad8(src), s1 = MmxLoad8(src + srcStep);
        const __m64 p0 = MmxLoad8(pred), p1 = MmxLoad8(pred + predStep);
        const __m64 sl = _mm_unpacklo_pi32(s0, s1), sr = _mm_unpackhi_pi32(s0, s1);
        const __m64 pl = _mm_unpacklo_pi32(p0, p1), pr = _mm_unpackhi_pi32(p0, p1);
        left = _mm_add_pi16(left, _mm_sad_pu8(sl, pl));
        right = _mm_add_pi16(right, _mm_sad_pu8(sr, pr));
        if (kSums) {
            sumLeft = _mm_add_pi16(sumLeft, _mm_sub_pi16(_mm_sad_pu8(sl, zero), _mm_sad_pu8(pl, zero)));
            sumRight = _mm_add_pi16(sumRight, _mm_sub_pi16(_mm_sad_pu8(sr, zero), _mm_sad_pu8(pr, zero)));
        }
    }
}

// The low 16 bits of four registers as {a, b, c, d}.
inline __m64 GatherFourMmx(__m64 a, __m64 b, __m64 c, __m64 d) {
    return _mm_unpacklo_pi32(_mm_unpacklo_pi16(a, b), _mm_unpacklo_pi16(c, d));
}

// kBlocks x kBlocks blocks (2 or 4) a band at a time, the pointers walking
// down: a 16x16 band's four blocks in one store, the 8x8 area's two bands.
template <bool kSums, int kBlocks>
inline void ResidualSadsMmx(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                            uint16_t* sads, int16_t* dcSums) {
    const ptrdiff_t srcBand = 4 * static_cast<ptrdiff_t>(srcStep), predBand = 4 * static_cast<ptrdiff_t>(predStep);
    __m64 a, b, c, d, sa, sb, sc, sd;
    if (kBlocks == 2) {
        __m64 sadBands[2], sumBands[2];
#pragma GCC unroll 1
        for (int band = 0; band < 2; ++band, src += srcBand, pred += predBand) {
            PairSadsMmx<kSums>(src, srcStep, pred, predStep, a, b, sa, sb);
            sadBands[band] = _mm_unpacklo_pi16(a, b);
            if (kSums) sumBands[band] = _mm_unpacklo_pi16(sa, sb);
        }
        MmxStore8(sads, _mm_unpacklo_pi32(sadBands[0], sadBands[1]));
        if (kSums) MmxStore8(dcSums, _mm_unpacklo_pi32(sumBands[0], sumBands[1]));
        return;
    }
#pragma GCC unroll 1
    for (int band = 0; band < 4; ++band, src += srcBand, pred += predBand) {
        PairSadsMmx<kSums>(src, srcStep, pred, predStep, a, b, sa, sb);
        PairSadsMmx<kSums>(src + 8, srcStep, pred + 8, predStep, c, d, sc, sd);
        MmxStore8(sads + 4 * band, GatherFourMmx(a, b, c, d));
        if (kSums) MmxStore8(dcSums + 4 * band, GatherFourMmx(sa, sb, sc, sd));
    }
}

template <int kBlocks>
inline void ResidualSadsMmx(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                            uint16_t* sads, int16_t* dcSums) {
    if (dcSums) ResidualSadsMmx<true, kBlocks>(src, srcStep, pred, predStep, sads, dcSums);
    else ResidualSadsMmx<false, kBlocks>(src, srcStep, pred, predStep, sads, nullptr);
}

}  // namespace

#define PRIM_DEFINE_RESIDUAL_SADS_MMX(Slot)                                                                       \
    PrimStatus ComputeChromaResidualSads_##Slot(const uint8_t* cb, const uint8_t* cr, int32_t srcStep,            \
                                                const uint8_t* pred, int32_t predStep, uint16_t* sads,           \
                                                int16_t* dcSums) {                                                 \
        if (!cb || !cr || !pred || !sads) return PRIM_ERR_NULL_POINTER;                                          \
        ResidualSadsMmx<2>(cb, srcStep, pred, predStep, sads, dcSums);                                           \
        ResidualSadsMmx<2>(cr, srcStep, pred + 8 * static_cast<ptrdiff_t>(predStep), predStep, sads + 4,         \
                           dcSums ? dcSums + 4 : nullptr);                                                       \
        _mm_empty();                                                                                             \
        return PRIM_OK;                                                                                          \
    }                                                                                                            \
    PrimStatus ComputeResidualSads_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,             \
                                          int32_t predStep, int32_t blocks, uint16_t* sads, int16_t* dcSums) {    \
        if (!src || !pred || !sads) return PRIM_ERR_NULL_POINTER;                                                \
        if (blocks != 2 && blocks != 4) return PRIM_ERR_OUT_OF_RANGE;                                            \
        if (blocks == 2) ResidualSadsMmx<2>(src, srcStep, pred, predStep, sads, dcSums);                         \
        else ResidualSadsMmx<4>(src, srcStep, pred, predStep, sads, dcSums);                                     \
        _mm_empty();                                                                                             \
        return PRIM_OK;                                                                                          \
    }

#define PRIM_DEFINE_RESIDUAL_MMX_KERNELS(Slot)                                                                    \
    void ComputeResidual4x4Kernel_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,               \
                                         int32_t predStep, int16_t* residual, int32_t residualStep) {            \
        Residual4x4Mmx(src, srcStep, pred, predStep, residual, residualStep);                                    \
        _mm_empty();                                                                                             \
    }                                                                                                            \
    PRIM_DEFINE_RESIDUAL_4X4_ENTRY(Slot)

// The 4x4 entry over the slot's kernel.
#define PRIM_DEFINE_RESIDUAL_4X4_ENTRY(Slot)                                                                      \
    PrimStatus ComputeResidual4x4_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,              \
                                         int32_t predStep, int16_t* residual, int32_t residualStep, int32_t,     \
                                         int32_t, int32_t, int32_t) {                                            \
        if (!src || !pred || !residual) return PRIM_ERR_NULL_POINTER;                                            \
        ComputeResidual4x4Kernel_##Slot(src, srcStep, pred, predStep, residual, residualStep);                   \
        return PRIM_OK;                                                                                          \
    }

// The 8x8 chroma kernels on 64-bit registers (the SSE slot's).
#define PRIM_DEFINE_RESIDUAL_CHROMA_MMX_KERNELS(Slot)                                                             \
    void ComputeChromaResidual8x8Kernel_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,         \
                                               int32_t predStep, int16_t* dcSums, int16_t* residual) {           \
        BlockSplitMmx<true, 2>(src, srcStep, pred, predStep, dcSums, residual);                                  \
        _mm_empty();                                                                                             \
    }                                                                                                            \
    void ComputeChromaResidual8x8DcKernel_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,       \
                                                 int32_t predStep, int16_t* dcSums) {                            \
        BlockSplitMmx<false, 2>(src, srcStep, pred, predStep, dcSums, nullptr);                                  \
        _mm_empty();                                                                                             \
    }                                                                                                            \
    PRIM_DEFINE_RESIDUAL_CHROMA_ENTRY(Slot)

// The 8x8 chroma entry over the slot's kernels.
#define PRIM_DEFINE_RESIDUAL_CHROMA_ENTRY(Slot)                                                                   \
    PrimStatus ComputeChromaResidual8x8_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,        \
                                               int32_t predStep, int16_t* dcSums, int16_t* residual) {           \
        if (!src || !pred || !dcSums) return PRIM_ERR_NULL_POINTER;                                              \
        if (residual) ComputeChromaResidual8x8Kernel_##Slot(src, srcStep, pred, predStep, dcSums, residual);     \
        else ComputeChromaResidual8x8DcKernel_##Slot(src, srcStep, pred, predStep, dcSums);                      \
        return PRIM_OK;                                                                                          \
    }

// ComputeResidualSpreads on 64-bit registers: two side-by-side blocks of a
// band at a time, two rows of a block in a register; four blocks' spreads
// gathered into one 8-byte store. A block's sum of |s - p - m| is
// psadbw(s, q) + 16 |m| - psadbw(q, p), q the bytes p + m clamped to
// 0..255: where the clamp moves p + m, s lies on q's side of it.
namespace {
// The rounded means of four blocks from their residual sums.
inline __m64 RoundedMeansMmx(const int16_t* dcSums) {
    return _mm_srai_pi16(_mm_add_pi16(MmxLoad8(reinterpret_cast<const uint8_t*>(dcSums)), _mm_set1_pi16(8)), 4);
}

// Byte k of bytes (its low four) in all eight.
template <int k>
inline __m64 SpreadByte(__m64 bytes) {
    return _mm_shuffle_pi16(_mm_unpacklo_pi8(bytes, bytes), k * 0x55);
}

// The spreads of two side-by-side blocks as two 32-bit lanes {left, right},
// their means lanes kLeft and kLeft + 1 of means.
template <int kLeft>
inline __m64 PairSpreadsMmx(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep, __m64 means) {
    const __m64 zero = _mm_setzero_si64();
    const __m64 up = _mm_max_pi16(means, zero), down = _mm_max_pi16(_mm_sub_pi16(zero, means), zero);
    const __m64 upBytes = _mm_packs_pu16(up, up), downBytes = _mm_packs_pu16(down, down);
    const __m64 upLeft = SpreadByte<kLeft>(upBytes), upRight = SpreadByte<kLeft + 1>(upBytes);
    const __m64 downLeft = SpreadByte<kLeft>(downBytes), downRight = SpreadByte<kLeft + 1>(downBytes);
    __m64 left = zero, right = zero;  // psadbw(s, q) - psadbw(q, p), in the low dwords
#pragma GCC unroll 2
    for (int y = 0; y < 4; y += 2, src += 2 * static_cast<ptrdiff_t>(srcStep), pred += 2 * static_cast<ptrdiff_t>(predStep)) {
        const __m64 s0 = MmxLoad8(src), s1 = MmxLoad8(src + srcStep);
        const __m64 p0 = MmxLoad8(pred), p1 = MmxLoad8(pred + predStep);
        auto add = [](__m64 acc, __m64 s, __m64 p, __m64 up, __m64 down) {
            const __m64 q = _mm_subs_pu8(_mm_adds_pu8(p, up), down);
            return _mm_sub_pi32(_mm_add_pi32(acc, _mm_sad_pu8(s, q)), _mm_sad_pu8(q, p));
        };
        left = add(left, _mm_unpacklo_pi32(s0, s1), _mm_unpacklo_pi32(p0, p1), upLeft, downLeft);
        right = add(right, _mm_unpackhi_pi32(s0, s1), _mm_unpackhi_pi32(p0, p1), upRight, downRight);
    }
    // 16 |m| of both blocks as dwords.
    const __m64 magnitudes = _mm_slli_pi16(_mm_add_pi16(up, down), 4);
    const __m64 sixteen = kLeft ? _mm_unpackhi_pi16(magnitudes, zero) : _mm_unpacklo_pi16(magnitudes, zero);
    return _mm_add_pi32(_mm_unpacklo_pi32(left, right), sixteen);
}

// A band at a time, the pointers walking down: the 8x8 area's two bands,
// a 16x16 band's two pairs.
template <int kBlocks>
inline void ResidualSpreadsMmx(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                               const int16_t* dcSums, uint16_t* spreads) {
    const ptrdiff_t srcBand = 4 * static_cast<ptrdiff_t>(srcStep), predBand = 4 * static_cast<ptrdiff_t>(predStep);
    if (kBlocks == 2) {
        const __m64 means = RoundedMeansMmx(dcSums);
        const __m64 top = PairSpreadsMmx<0>(src, srcStep, pred, predStep, means);
        const __m64 bottom = PairSpreadsMmx<2>(src + srcBand, srcStep, pred + predBand, predStep, means);
        MmxStore8(spreads, _mm_packs_pi32(top, bottom));
        return;
    }
#pragma GCC unroll 1
    for (int band = 0; band < 4; ++band, src += srcBand, pred += predBand) {
        const __m64 means = RoundedMeansMmx(dcSums + 4 * band);
        const __m64 left = PairSpreadsMmx<0>(src, srcStep, pred, predStep, means);
        const __m64 right = PairSpreadsMmx<2>(src + 8, srcStep, pred + 8, predStep, means);
        MmxStore8(spreads + 4 * band, _mm_packs_pi32(left, right));
    }
}
}  // namespace

#define PRIM_DEFINE_RESIDUAL_SPREADS_MMX(Slot)                                                                    \
    PrimStatus ComputeResidualSpreads_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,          \
                                             int32_t predStep, int32_t blocks, const int16_t* dcSums,             \
                                             uint16_t* spreads) {                                                 \
        if (!src || !pred || !dcSums || !spreads) return PRIM_ERR_NULL_POINTER;                                  \
        if (blocks != 2 && blocks != 4) return PRIM_ERR_OUT_OF_RANGE;                                            \
        if (blocks == 2) ResidualSpreadsMmx<2>(src, srcStep, pred, predStep, dcSums, spreads);                   \
        else ResidualSpreadsMmx<4>(src, srcStep, pred, predStep, dcSums, spreads);                               \
        _mm_empty();                                                                                             \
        return PRIM_OK;                                                                                          \
    }
