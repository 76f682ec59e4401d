#include "block/deblock/Deblock.h"
#include "block/deblock/DeblockLine.h"

#include <type_traits>

namespace {

// Luma: edge e between columns (rows) 4e - 1 and 4e, line l in segment l / 4.
template <bool vertical>
PrimStatus DeblockLumaEdges(uint8_t* srcDst, int32_t step, const uint8_t* alpha, const uint8_t* beta,
                            const uint8_t* tc0, const uint8_t* bs) {
    if (const PrimStatus s = CheckDeblockEdges(srcDst, step, alpha, beta, tc0, bs)) return s;
    const ptrdiff_t across = vertical ? 1 : step, along = vertical ? step : 1;
    for (int e = 0; e < 4; ++e) {
        if (AllZero4(bs + 4 * e)) continue;
        const int a = alpha[e ? 1 : 0], b = beta[e ? 1 : 0];
        for (int l = 0; l < 16; ++l)
            if (const int strength = bs[4 * e + l / 4])
                FilterLumaLine(srcDst + l * along + 4 * e * across, across, a, b, strength, tc0[4 * e + l / 4]);
    }
    return PRIM_OK;
}

// Chroma: edge e between columns (rows) 4e - 1 and 4e, bS from the luma
// edge 2e, line l in segment l / 2.
template <bool vertical>
PrimStatus DeblockChromaEdges(uint8_t* srcDst, int32_t step, const uint8_t* alpha, const uint8_t* beta,
                              const uint8_t* tc0, const uint8_t* bs) {
    if (const PrimStatus s = CheckDeblockEdges(srcDst, step, alpha, beta, tc0, bs)) return s;
    const ptrdiff_t across = vertical ? 1 : step, along = vertical ? step : 1;
    for (int e = 0; e < 2; ++e) {
        if (AllZero4(bs + 8 * e)) continue;
        for (int l = 0; l < 8; ++l)
            if (const int strength = bs[8 * e + l / 2])
                FilterChromaLine(srcDst + l * along + 4 * e * across, across, alpha[e], beta[e], strength,
                                 tc0[4 * e + l / 2]);
    }
    return PRIM_OK;
}

}  // namespace

PrimStatus DeblockLumaVerticalEdges_Generic(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,
                                            const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {
    return DeblockLumaEdges<true>(srcDst, srcDstStep, alpha, beta, tc0, bs);
}
PrimStatus DeblockLumaHorizontalEdges_Generic(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,
                                              const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {
    return DeblockLumaEdges<false>(srcDst, srcDstStep, alpha, beta, tc0, bs);
}
PrimStatus DeblockChromaVerticalEdges_Generic(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,
                                              const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {
    return DeblockChromaEdges<true>(srcDst, srcDstStep, alpha, beta, tc0, bs);
}
PrimStatus DeblockChromaHorizontalEdges_Generic(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,
                                                const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {
    return DeblockChromaEdges<false>(srcDst, srcDstStep, alpha, beta, tc0, bs);
}
PrimStatus DeblockLumaVerticalEdge8Rows_Generic(uint8_t* srcDst, int32_t srcDstStep, uint32_t alpha, uint32_t beta,
                                                const uint8_t* tc0, const uint8_t* bs) {
    if (!srcDst || !tc0 || !bs) return PRIM_ERR_NULL_POINTER;
    if (alpha == 0 || AllZero4(bs)) return PRIM_OK;
    DeblockLumaVerticalEdge8RowsPlain(srcDst, srcDstStep, alpha, beta, tc0, bs);
    return PRIM_OK;
}
PrimStatus DeblockChromaVerticalEdge4Rows_Generic(uint8_t* srcDst, int32_t srcDstStep, uint32_t alpha, uint32_t beta,
                                                  const uint8_t* tc0, const uint8_t* bs) {
    if (!srcDst || !tc0 || !bs) return PRIM_ERR_NULL_POINTER;
    if (alpha == 0 || AllZero4(bs)) return PRIM_OK;
    DeblockChromaVerticalEdge4RowsPlain(srcDst, srcDstStep, alpha, beta, tc0, bs);
    return PRIM_OK;
}
PrimStatus DeblockChromaPairVerticalEdges_Generic(uint8_t* cb, uint8_t* cr, int32_t srcDstStep, const uint8_t* alpha,
                                                  const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {
    if (const PrimStatus s = CheckDeblockPair(cb, cr, srcDstStep, alpha, beta, tc0, bs)) return s;
    DeblockChromaEdges<true>(cb, srcDstStep, alpha, beta, tc0, bs);
    return DeblockChromaEdges<true>(cr, srcDstStep, alpha, beta, tc0, bs);
}
PrimStatus DeblockChromaPairHorizontalEdges_Generic(uint8_t* cb, uint8_t* cr, int32_t srcDstStep,
                                                    const uint8_t* alpha, const uint8_t* beta, const uint8_t* tc0,
                                                    const uint8_t* bs) {
    if (const PrimStatus s = CheckDeblockPair(cb, cr, srcDstStep, alpha, beta, tc0, bs)) return s;
    DeblockChromaEdges<false>(cb, srcDstStep, alpha, beta, tc0, bs);
    return DeblockChromaEdges<false>(cr, srcDstStep, alpha, beta, tc0, bs);
}

PrimStatus DeblockMbEdges_Generic(uint8_t* luma, int32_t lumaStep, uint8_t* cb, uint8_t* cr, int32_t chromaStep,
                                  const DeblockMbLimits* edges) {
    if (const PrimStatus s = CheckDeblockMbEdges(luma, lumaStep, cb, cr, chromaStep, edges)) return s;
    const auto pair = [](auto vertical) {
        return [](uint8_t* cb, uint8_t* cr, int32_t step, const uint8_t* a, const uint8_t* b, const uint8_t* t,
                  const uint8_t* bs) {
            DeblockChromaEdges<decltype(vertical)::value>(cb, step, a, b, t, bs);
            DeblockChromaEdges<decltype(vertical)::value>(cr, step, a, b, t, bs);
        };
    };
    DeblockMbEdgesWith(luma, lumaStep, cb, cr, chromaStep, *edges, DeblockLumaEdges<true>, DeblockLumaEdges<false>,
                       pair(std::true_type{}), pair(std::false_type{}));
    return PRIM_OK;
}
