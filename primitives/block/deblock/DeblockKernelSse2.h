#pragma once
// The luma and chroma kernels of the SSE2 and SSE3 slots, one code compiled
// into each slot's file: eight lines at a time in 16-bit lanes. Vertical
// chroma edges use the MMX kernel of every SIMD slot.
#include "block/deblock/Deblock.h"
#include "block/deblock/DeblockOpsSse2.h"  // before the filter templates, which find the lane operations by name
#include "block/deblock/DeblockChromaMmx.h"

namespace {

__m128i* const kLanes8 = nullptr;

// Filters one luma edge across eight lines held as the vectors l[0..7] (p3..q3).
inline bool FilterLuma8(__m128i l[8], int alpha, int beta, const int16_t* bs, const int16_t* tc0) {
    const StrengthMasks<__m128i> masks(LoadLanes(kLanes8, bs));
    return AnyLane(FilterLumaLanes(l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7],
                                   Splat(kLanes8, static_cast<int16_t>(alpha)), Splat(kLanes8, static_cast<int16_t>(beta)),
                                   LoadLanes(kLanes8, tc0), masks));
}

// Lane i of eight lines belongs to segment first + i / 4.
inline bool SegmentLanes(const uint8_t* bs, const uint8_t* tc0, int first, int16_t* strength, int16_t* clip) {
    for (int i = 0; i < 8; ++i) {
        strength[i] = bs[first + i / 4];
        clip[i] = tc0[first + i / 4];
    }
    return strength[0] | strength[7];
}

inline void DeblockLumaHorizontalEdgesSse2(uint8_t* srcDst, int32_t step, const uint8_t* alpha, const uint8_t* beta,
                                           const uint8_t* tc0, const uint8_t* bs) {
    for (int e = 0; e < 4; ++e) {
        if (AllZero4(bs + 4 * e)) continue;
        for (int h = 0; h < 2; ++h) {
            int16_t strength[8], clip[8];
            if (!SegmentLanes(bs, tc0, 4 * e + 2 * h, strength, clip)) continue;
            uint8_t* q = srcDst + 4 * e * step + 8 * h;
            __m128i l[8];
            for (int i = 0; i < 8; ++i) l[i] = Load8Bytes(q + (i - 4) * step);
            if (FilterLuma8(l, alpha[e ? 1 : 0], beta[e ? 1 : 0], strength, clip))
                for (int i = 1; i < 7; ++i) Store8Bytes(q + (i - 4) * step, l[i]);
        }
    }
}

inline void DeblockLumaVerticalEdgesSse2(uint8_t* srcDst, int32_t step, const uint8_t* alpha, const uint8_t* beta,
                                         const uint8_t* tc0, const uint8_t* bs) {
    for (int g = 0; g < 2; ++g)  // rows 0..7, then rows 8..15
        for (int e = 0; e < 4; ++e) {
            int16_t strength[8], clip[8];
            if (!SegmentLanes(bs, tc0, 4 * e + 2 * g, strength, clip)) continue;
            uint8_t* p3 = srcDst + 8 * g * step + 4 * e - 4;
            __m128i l[8];
            LoadColumns8x8(p3, step, l);
            if (FilterLuma8(l, alpha[e ? 1 : 0], beta[e ? 1 : 0], strength, clip)) StoreColumns8x8(p3, step, l);
        }
}

inline void DeblockChromaHorizontalEdgesSse2(uint8_t* srcDst, int32_t step, const uint8_t* alpha,
                                             const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {
    for (int e = 0; e < 2; ++e) {
        if (AllZero4(bs + 8 * e)) continue;
        int16_t strength[8], clip[8];
        for (int x = 0; x < 8; ++x) {
            strength[x] = bs[8 * e + x / 2];
            clip[x] = tc0[4 * e + x / 2];
        }
        uint8_t* q = srcDst + 4 * e * step;
        const __m128i p1 = Load8Bytes(q - 2 * step), q1 = Load8Bytes(q + step);
        __m128i p0 = Load8Bytes(q - step), q0 = Load8Bytes(q);
        const StrengthMasks<__m128i> masks(LoadLanes(kLanes8, strength));
        if (AnyLane(FilterChromaLanes(p1, p0, q0, q1, Splat(kLanes8, alpha[e]), Splat(kLanes8, beta[e]),
                                      LoadLanes(kLanes8, clip), masks))) {
            Store8Bytes(q - step, p0);
            Store8Bytes(q, q0);
        }
    }
}

// Eight rows of one vertical edge, row pairs sharing bS and tC0; the
// transposed samples are kept in the caller's work area.
inline void DeblockLumaVerticalEdge8RowsSse2(uint8_t* srcDst, uint8_t* work, int32_t step, const uint8_t* bs,
                                             uint32_t alpha, uint32_t alphaSmall, uint32_t beta, const uint8_t* tc0) {
    (void)alphaSmall;  // the strong-filter test derives it from alpha in the lanes
    __m128i* l = reinterpret_cast<__m128i*>(work);
    LoadColumns8x8(srcDst - 4, step, l);
    int16_t strength[8], clip[8];
    for (int r = 0; r < 8; ++r) {
        strength[r] = bs[r >> 1];
        clip[r] = tc0[r >> 1];
    }
    if (FilterLuma8(l, static_cast<int16_t>(alpha & 0xffff), static_cast<int16_t>(beta & 0xffff), strength, clip))
        StoreColumns8x8(srcDst - 4, step, l);
}

}  // namespace

#define DEFINE_DEBLOCK_SSE2_SLOT(Slot)                                                                             \
    void DeblockLumaVerticalEdgesKernel_##Slot(uint8_t* srcDst, int32_t step, const uint8_t* alpha,                \
                                               const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {       \
        DeblockLumaVerticalEdgesSse2(srcDst, step, alpha, beta, tc0, bs);                                          \
    }                                                                                                              \
    void DeblockLumaHorizontalEdgesKernel_##Slot(uint8_t* srcDst, int32_t step, const uint8_t* alpha,              \
                                                 const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {     \
        DeblockLumaHorizontalEdgesSse2(srcDst, step, alpha, beta, tc0, bs);                                        \
    }                                                                                                              \
    PrimStatus DeblockLumaVerticalEdges_##Slot(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,          \
                                               const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {       \
        if (const PrimStatus s = CheckDeblockEdges(srcDst, srcDstStep, alpha, beta, tc0, bs)) return s;            \
        DeblockLumaVerticalEdgesKernel_##Slot(srcDst, srcDstStep, alpha, beta, tc0, bs);                           \
        return PRIM_OK;                                                                                            \
    }                                                                                                              \
    PrimStatus DeblockLumaHorizontalEdges_##Slot(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,        \
                                                 const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {     \
        if (const PrimStatus s = CheckDeblockEdges(srcDst, srcDstStep, alpha, beta, tc0, bs)) return s;            \
        DeblockLumaHorizontalEdgesKernel_##Slot(srcDst, srcDstStep, alpha, beta, tc0, bs);                         \
        return PRIM_OK;                                                                                            \
    }                                                                                                              \
    PrimStatus DeblockChromaVerticalEdges_##Slot(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,        \
                                                 const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {     \
        if (const PrimStatus s = CheckDeblockEdges(srcDst, srcDstStep, alpha, beta, tc0, bs)) return s;            \
        DeblockChromaVerticalEdgesMmx(srcDst, srcDstStep, alpha, beta, tc0, bs);                                   \
        return PRIM_OK;                                                                                            \
    }                                                                                                              \
    PrimStatus DeblockChromaHorizontalEdges_##Slot(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,      \
                                                   const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {   \
        if (const PrimStatus s = CheckDeblockEdges(srcDst, srcDstStep, alpha, beta, tc0, bs)) return s;            \
        DeblockChromaHorizontalEdgesSse2(srcDst, srcDstStep, alpha, beta, tc0, bs);                                \
        return PRIM_OK;                                                                                            \
    }                                                                                                              \
    void DeblockLumaVerticalEdge8RowsKernel_##Slot(uint8_t* srcDst, uint8_t* work, int32_t step, const uint8_t* bs, \
                                                   uint32_t alpha, uint32_t alphaSmall, uint32_t beta,             \
                                                   const uint8_t* tc0) {                                           \
        DeblockLumaVerticalEdge8RowsSse2(srcDst, work, step, bs, alpha, alphaSmall, beta, tc0);                    \
    }                                                                                                              \
    void DeblockChromaVerticalEdge4RowsKernel_##Slot(uint8_t* srcDst, int32_t step, uint32_t alpha, uint32_t beta, \
                                                     const uint8_t* tc0, const uint8_t* bs) {                      \
        DeblockChromaVerticalEdge4RowsMmx(srcDst, step, alpha, beta, tc0, bs);                                     \
    }                                                                                                              \
    PrimStatus DeblockLumaVerticalEdge8Rows_##Slot(uint8_t* srcDst, int32_t srcDstStep, uint32_t alpha,            \
                                                   uint32_t beta, const uint8_t* tc0, const uint8_t* bs) {         \
        if (!srcDst || !tc0 || !bs) return PRIM_ERR_NULL_POINTER;                                                  \
        if (alpha == 0 || AllZero4(bs)) return PRIM_OK;                                                            \
        alignas(16) uint8_t work[352];                                                                             \
        const auto pair = [](uint32_t v) { return (v & 0xffff) * 65536u + (v & 0xffff); };                        \
        DeblockLumaVerticalEdge8RowsKernel_##Slot(srcDst, work, srcDstStep, bs, pair(alpha),                       \
                                                  pair((alpha >> 2) + 2), pair(beta), tc0);                        \
        return PRIM_OK;                                                                                            \
    }                                                                                                              \
    PrimStatus DeblockChromaVerticalEdge4Rows_##Slot(uint8_t* srcDst, int32_t srcDstStep, uint32_t alpha,          \
                                                     uint32_t beta, const uint8_t* tc0, const uint8_t* bs) {       \
        if (!srcDst || !tc0 || !bs) return PRIM_ERR_NULL_POINTER;                                                  \
        if (alpha == 0 || AllZero4(bs)) return PRIM_OK;                                                            \
        if (bs[0] == bs[1] && bs[0] == bs[2] && bs[0] == bs[3])                                                    \
            DeblockChromaVerticalEdge4RowsKernel_##Slot(srcDst, srcDstStep, alpha, beta, tc0, bs);                 \
        else                                                                                                       \
            DeblockChromaVerticalEdge4RowsPlain(srcDst, srcDstStep, alpha, beta, tc0, bs);                         \
        return PRIM_OK;                                                                                            \
    }
