#pragma once
#include "dispatch/DispatchStub.h"

#include <cstring>

// Macroblock edges: alpha and beta point to 2 bytes (edge 0, inner edges),
// tc0 to 16 (luma) or 8 (chroma) bytes, bs to the macroblock's 16 luma bS.
PRIM_OPERATION(DeblockLumaVerticalEdges, PrimStatus (*)(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,
                                                        const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs));
PRIM_OPERATION(DeblockLumaHorizontalEdges, PrimStatus (*)(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,
                                                          const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs));
PRIM_OPERATION(DeblockChromaVerticalEdges, PrimStatus (*)(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,
                                                          const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs));
PRIM_OPERATION(DeblockChromaHorizontalEdges, PrimStatus (*)(uint8_t* srcDst, int32_t srcDstStep,
                                                            const uint8_t* alpha, const uint8_t* beta,
                                                            const uint8_t* tc0, const uint8_t* bs));
// Cb and Cr of one macroblock with the same thresholds, as two calls of the
// single-plane operation would filter them.
PRIM_OPERATION(DeblockChromaPairVerticalEdges, PrimStatus (*)(uint8_t* cb, uint8_t* cr, int32_t srcDstStep,
                                                              const uint8_t* alpha, const uint8_t* beta,
                                                              const uint8_t* tc0, const uint8_t* bs));
PRIM_OPERATION(DeblockChromaPairHorizontalEdges, PrimStatus (*)(uint8_t* cb, uint8_t* cr, int32_t srcDstStep,
                                                                const uint8_t* alpha, const uint8_t* beta,
                                                                const uint8_t* tc0, const uint8_t* bs));
// All edges of one macroblock in the filter's order: luma vertical, luma
// horizontal, then the vertical and the horizontal edges of Cb and Cr, which
// share their limits. A direction whose bs is null is not filtered; the
// chroma planes are skipped when both are null. The limits of a direction
// do not depend on its strengths: tc0[b - 1][i] is the tC0 that the segment
// of bs[i] takes when its bS is b (1..3), so that the limits of one set of
// QPs serve every macroblock that has them (chroma segments: bs[0..3] and
// bs[8..11]).
// alphaLess1[e], betaLess1[e] and strongAlphaLess1[e] hold alpha[e] - 1,
// beta[e] - 1 and (alpha[e] >> 2) + 1 (the strong filter's bound of
// |p0 - q0| less one) in every byte, as SetEdgeThresholds makes them (and
// none[e]): the lanes of the SIMD slots, made once for every macroblock
// that takes these limits.
struct DeblockStrengthLimits {
    alignas(16) uint8_t tc0[3][16];
    alignas(16) uint8_t alphaLess1[2][16], betaLess1[2][16], strongAlphaLess1[2][16];
    uint8_t alpha[2], beta[2];
    bool none[2];  // alpha[e] or beta[e] is 0: no line of edge e passes
};
// alpha and beta of edge e (0 the macroblock edge, 1 the inner edges).
inline void SetEdgeThresholds(DeblockStrengthLimits& l, int e, uint8_t alpha, uint8_t beta) {
    l.alpha[e] = alpha;
    l.beta[e] = beta;
    l.none[e] = alpha == 0 || beta == 0;
    // Four bytes a word.
    const uint32_t lanes[3] = {static_cast<uint8_t>(alpha - 1) * 0x01010101u, static_cast<uint8_t>(beta - 1) * 0x01010101u,
                               static_cast<uint32_t>((alpha >> 2) + 1) * 0x01010101u};
    for (int i = 0; i < 16; i += 4) {
        std::memcpy(l.alphaLess1[e] + i, &lanes[0], 4);
        std::memcpy(l.betaLess1[e] + i, &lanes[1], 4);
        std::memcpy(l.strongAlphaLess1[e] + i, &lanes[2], 4);
    }
}
// withoutBs1Or2: no segment has bS 1 or 2 (as in intra macroblocks);
// clipsAlike: in every row of luma and chroma (of the filtered directions)
// the tC0 of bS 1 and 2 are those of bS 3 (as at the QPs where tC0 is 1, or
// 0, for all three). With either, every tC0 is that of bS 3.
struct DeblockMbLimits {
    const uint8_t* bs[2];
    DeblockStrengthLimits luma[2], chroma[2];
    bool withoutBs1Or2;
    bool clipsAlike;
};
PRIM_OPERATION(DeblockMbEdges, PrimStatus (*)(uint8_t* luma, int32_t lumaStep, uint8_t* cb, uint8_t* cr,
                                              int32_t chromaStep, const DeblockMbLimits* edges));
// Single vertical edge segments of macroblock pairs: alpha and beta by value.
PRIM_OPERATION(DeblockLumaVerticalEdge8Rows, PrimStatus (*)(uint8_t* srcDst, int32_t srcDstStep, uint32_t alpha,
                                                            uint32_t beta, const uint8_t* tc0, const uint8_t* bs));
PRIM_OPERATION(DeblockChromaVerticalEdge4Rows, PrimStatus (*)(uint8_t* srcDst, int32_t srcDstStep, uint32_t alpha,
                                                              uint32_t beta, const uint8_t* tc0, const uint8_t* bs));

#define DEBLOCK_EDGES_ENTRY(Op, Slot)                                                                          \
    PrimStatus Op##_##Slot(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha, const uint8_t* beta, \
                           const uint8_t* tc0, const uint8_t* bs)
#define DEBLOCK_SEGMENT_ENTRY(Op, Slot)                                                                   \
    PrimStatus Op##_##Slot(uint8_t* srcDst, int32_t srcDstStep, uint32_t alpha, uint32_t beta, \
                           const uint8_t* tc0, const uint8_t* bs)
#define DEBLOCK_PAIR_ENTRY(Op, Slot)                                                                         \
    PrimStatus Op##_##Slot(uint8_t* cb, uint8_t* cr, int32_t srcDstStep, const uint8_t* alpha, const uint8_t* beta, \
                           const uint8_t* tc0, const uint8_t* bs)
#define DEBLOCK_SLOT_ENTRIES(Slot)                                                                \
    PrimStatus DeblockMbEdges_##Slot(uint8_t* luma, int32_t lumaStep, uint8_t* cb, uint8_t* cr,   \
                                     int32_t chromaStep, const DeblockMbLimits* edges);           \
    DEBLOCK_EDGES_ENTRY(DeblockLumaVerticalEdges, Slot);               \
    DEBLOCK_PAIR_ENTRY(DeblockChromaPairVerticalEdges, Slot);          \
    DEBLOCK_PAIR_ENTRY(DeblockChromaPairHorizontalEdges, Slot);        \
    DEBLOCK_EDGES_ENTRY(DeblockLumaHorizontalEdges, Slot);             \
    DEBLOCK_EDGES_ENTRY(DeblockChromaVerticalEdges, Slot);             \
    DEBLOCK_EDGES_ENTRY(DeblockChromaHorizontalEdges, Slot);           \
    DEBLOCK_SEGMENT_ENTRY(DeblockLumaVerticalEdge8Rows, Slot);         \
    DEBLOCK_SEGMENT_ENTRY(DeblockChromaVerticalEdge4Rows, Slot)
DEBLOCK_SLOT_ENTRIES(Generic);
DEBLOCK_SLOT_ENTRIES(SSE);
DEBLOCK_SLOT_ENTRIES(SSE2);
DEBLOCK_SLOT_ENTRIES(SSE3);
#undef DEBLOCK_SLOT_ENTRIES
#undef DEBLOCK_SEGMENT_ENTRY
#undef DEBLOCK_PAIR_ENTRY
#undef DEBLOCK_EDGES_ENTRY

// Kernels; the entries have made every check.
PrimStatus DeblockLumaHorizontalEdgesKernel_SSE(uint8_t* srcDst, int32_t step, const uint8_t* alpha,
                                                const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs);
// blocks: bit k for the 8-column block of columns 4k - 4..4k + 3.
void TransposeLumaEdgesIn_SSE(const uint8_t* src, int32_t step, uint8_t (*work)[16], uint32_t blocks);
void TransposeLumaEdgesOut_SSE(uint8_t* dst, int32_t step, const uint8_t (*work)[16], uint32_t blocks);
#define DEBLOCK_SSE2_KERNELS(Slot)                                                                                \
    void DeblockLumaVerticalEdgesKernel_##Slot(uint8_t* srcDst, int32_t step, const uint8_t* alpha,               \
                                               const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs);       \
    void DeblockLumaHorizontalEdgesKernel_##Slot(uint8_t* srcDst, int32_t step, const uint8_t* alpha,             \
                                                 const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs);     \
    /* alpha, (alpha >> 2) + 2 and beta each in both 16-bit halves; work: 352 bytes aligned to 16 */              \
    void DeblockLumaVerticalEdge8RowsKernel_##Slot(uint8_t* srcDst, uint8_t* work, int32_t step, const uint8_t* bs, \
                                                   uint32_t alpha, uint32_t alphaSmall, uint32_t beta,            \
                                                   const uint8_t* tc0);                                           \
    /* called only with four equal, non-zero bS; reads bs[0] alone */                                            \
    void DeblockChromaVerticalEdge4RowsKernel_##Slot(uint8_t* srcDst, int32_t step, uint32_t alpha, uint32_t beta, \
                                                     const uint8_t* tc0, const uint8_t* bs)
DEBLOCK_SSE2_KERNELS(SSE2);
DEBLOCK_SSE2_KERNELS(SSE3);
#undef DEBLOCK_SSE2_KERNELS
