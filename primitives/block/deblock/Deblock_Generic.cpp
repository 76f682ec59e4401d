/*
 * Filters block edges in place with plain scalar code, one line of samples at a time. Two
 * templates, one for luma and one for chroma, do the work for both edge directions by swapping the
 * stride across the edge with the stride along it. The single-plane entry points forward to them,
 * the chroma pair ones run the chroma template on Cb and then Cr with the same limits, and the
 * macroblock one passes both templates as callables to a shared driver. The two single-edge
 * operations use separate plain helpers instead.
 */
#include "block/deblock/Deblock.h"
#include "block/deblock/DeblockLine.h"

#include <type_traits>

namespace {

// Luma: edge e between columns (rows) 4e - 1 and 4e, segment i its lines
// 4i..4i + 3, which share one bS and tC0. alpha or beta 0 passes no line.
template <bool vertical>
PrimStatus DeblockLumaEdges(uint8_t* srcDst, int32_t step, const uint8_t* alpha, const uint8_t* beta,
                            const uint8_t* tc0, const uint8_t* bs) {
    // A nonzero status leaves here before any sample is read or changed.
    if (const PrimStatus s = CheckDeblockEdges(srcDst, step, alpha, beta, tc0, bs)) return s;
    // q moves by across from one side of the edge to the other and by along from line to line; for
    // vertical edges these are 1 and step, for horizontal ones step and 1.
    const ptrdiff_t across = vertical ? 1 : step, along = vertical ? step : 1;
    // Keep the edges in ascending order: the luma filter reaches far enough that an edge can read
    // samples the edge before it has just changed.
    for (int e = 0; e < 4; ++e) {
        // Only two limits exist per direction: entry 0 for the macroblock edge, entry 1 shared by
        // the inner edges 1 to 3.
        const int a = alpha[e ? 1 : 0], b = beta[e ? 1 : 0];
        if (AllZero4(bs + 4 * e) || a == 0 || b == 0) continue;
        for (int i = 0; i < 4; ++i) {
            const int strength = bs[4 * e + i], clip = tc0[4 * e + i];
            if (!strength) continue;
            // With vertical edges, e = 2 and i = 1 give row 4, column 8: the segment covers rows
            // 4..7 and takes bs[9] and tc0[9].
            uint8_t* q = srcDst + 4 * i * along + 4 * e * across;
            // The line filter asks only whether bS is below 4: with that
            // known the loop takes one filter alone.
            if (strength < 4)
                for (int l = 0; l < 4; ++l, q += along) FilterLumaLine(q, across, a, b, 1, clip);
            else
                for (int l = 0; l < 4; ++l, q += along) FilterLumaLine(q, across, a, b, 4, clip);
        }
    }
    return PRIM_OK;
}

// Chroma: edge e between columns (rows) 4e - 1 and 4e, bS from the luma
// edge 2e, segment i its lines 2i and 2i + 1.
template <bool vertical>
PrimStatus DeblockChromaEdges(uint8_t* srcDst, int32_t step, const uint8_t* alpha, const uint8_t* beta,
                              const uint8_t* tc0, const uint8_t* bs) {
    if (const PrimStatus s = CheckDeblockEdges(srcDst, step, alpha, beta, tc0, bs)) return s;
    const ptrdiff_t across = vertical ? 1 : step, along = vertical ? step : 1;
    // Each edge touches only two samples on either side, so edge 0 (-2..1) and edge 1 (2..5) have
    // none in common.
    for (int e = 0; e < 2; ++e) {
        const int a = alpha[e], b = beta[e];
        if (AllZero4(bs + 8 * e) || a == 0 || b == 0) continue;
        for (int i = 0; i < 4; ++i) {
            // bS keeps the luma layout while tC0 is packed for chroma, hence the different
            // factors: e = 1, i = 3 reads bs[11] but tc0[7].
            const int strength = bs[8 * e + i], clip = tc0[4 * e + i];
            if (!strength) continue;
            uint8_t* q = srcDst + 2 * i * along + 4 * e * across;
            if (strength < 4) {
                FilterChromaLine(q, across, a, b, 1, clip);
                FilterChromaLine(q + along, across, a, b, 1, clip);
            } else {
                FilterChromaLine(q, across, a, b, 4, clip);
                FilterChromaLine(q + along, across, a, b, 4, clip);
            }
        }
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
// Handles a single edge, so alpha and beta arrive as plain values and four bS describe the whole
// edge.
PrimStatus DeblockLumaVerticalEdge8Rows_Generic(uint8_t* srcDst, int32_t srcDstStep, uint32_t alpha, uint32_t beta,
                                                const uint8_t* tc0, const uint8_t* bs) {
    // The pointer test has to come first, as AllZero4 reads bs; a null pointer is therefore
    // reported even when alpha is 0.
    if (!srcDst || !tc0 || !bs) return PRIM_ERR_NULL_POINTER;
    if (alpha == 0 || AllZero4(bs)) return PRIM_OK;
    DeblockLumaVerticalEdge8RowsPlain(srcDst, srcDstStep, alpha, beta, tc0, bs);
    return PRIM_OK;
}
PrimStatus DeblockChromaVerticalEdge4Rows_Generic(uint8_t* srcDst, int32_t srcDstStep, uint32_t alpha, uint32_t beta,
                                                  const uint8_t* tc0, const uint8_t* bs) {
    if (!srcDst || !tc0 || !bs) return PRIM_ERR_NULL_POINTER;
    // Nothing to filter counts as success, and the picture stays as it was.
    if (alpha == 0 || AllZero4(bs)) return PRIM_OK;
    DeblockChromaVerticalEdge4RowsPlain(srcDst, srcDstStep, alpha, beta, tc0, bs);
    return PRIM_OK;
}
PrimStatus DeblockChromaPairVerticalEdges_Generic(uint8_t* cb, uint8_t* cr, int32_t srcDstStep, const uint8_t* alpha,
                                                  const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {
    // Both planes are checked before either is filtered, so a rejected call cannot leave Cb
    // changed and Cr not.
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
    // The direction travels in the argument's type (std::true_type or std::false_type), which lets
    // decltype turn it into a template argument; the inner lambda thus captures nothing.
    const auto lumaEdges = [](auto vertical) {
        return [](uint8_t* y, int32_t step, const DeblockStrengthLimits& l, const uint8_t* t, const uint8_t* bs) {
            DeblockLumaEdges<decltype(vertical)::value>(y, step, l.alpha, l.beta, t, bs);
        };
    };
    // Same scheme for chroma, with one callable filtering both planes from a single set of limits,
    // tC0 and bS.
    const auto pair = [](auto vertical) {
        return [](uint8_t* cb, uint8_t* cr, int32_t step, const DeblockStrengthLimits& l, const uint8_t* t,
                  const uint8_t* bs) {
            DeblockChromaEdges<decltype(vertical)::value>(cb, step, l.alpha, l.beta, t, bs);
            DeblockChromaEdges<decltype(vertical)::value>(cr, step, l.alpha, l.beta, t, bs);
        };
    };
    // The vertical and horizontal callables of a kind take identical parameters, so their order
    // here must be kept with care: luma vertical, luma horizontal, pair vertical, pair horizontal.
    DeblockMbEdgesWith<PlainSegmentClips>(luma, lumaStep, cb, cr, chromaStep, *edges, lumaEdges(std::true_type{}),
                                          lumaEdges(std::false_type{}), pair(std::true_type{}), pair(std::false_type{}));
    return PRIM_OK;
}
