#pragma once
#include "dispatch/DispatchStub.h"

// Both 4:2:0 chroma planes of a macroblock in one call a step: the Cb plane's
// four values first, then the Cr plane's, so that the two share a call, the
// constants and the registers.

// Each plane's four DC sums (dcLevels[0..3] Cb, [4..7] Cr) as
// ForwardTransformQuantChromaDc2x2 with doTransform 1 leaves them: the
// coefficients in dcCoeffs, the levels in dcLevels, the counts in
// numNonZero[0] and [1]. PRIM_ERR_LEVEL_OVERFLOW when a level of either plane
// exceeds 2063 (both planes are done).
PRIM_OPERATION(ForwardTransformQuantChromaDcs,
               PrimStatus (*)(int16_t* dcLevels, int16_t* dcCoeffs, int32_t qp, int8_t* numNonZero, uint8_t intra));
// Each plane's four DC levels through the inverse 2x2 transform and scaled,
// in 16 bits as DequantChromaDc2x2Plain (TransformDcInverse.h) does it.
PRIM_OPERATION(DequantChromaDcs, PrimStatus (*)(int16_t* dcLevels, int32_t qp));
// The reconstruction of both 8x8 planes: block k (4·plane + q, q in raster
// order) is its prediction (Cb's at pred, Cr's 8 rows below) with its DC
// dcs[k] added, as AddBlockDcs gives it; a block of coded is instead
// reconstructed whole from its levels as DequantInverseTransformAdd4x4 does
// it with that DC, its residual left there. blocks holds the blocks of
// quantised one after another in the order of their bits; coded is a part
// of quantised, both in the low 8 bits. blocks may be null when coded is 0.
PRIM_OPERATION(DequantInverseTransformAddChroma,
               PrimStatus (*)(const uint8_t* pred, int32_t predStep, const int16_t* dcs, int16_t* blocks,
                              uint32_t quantised, uint32_t coded, uint8_t* cb, uint8_t* cr, int32_t dstStep,
                              int32_t qp));

#define TRANSFORM_CHROMA_SLOT_ENTRIES(Slot)                                                                       \
    PrimStatus ForwardTransformQuantChromaDcs_##Slot(int16_t* dcLevels, int16_t* dcCoeffs, int32_t qp,           \
                                                     int8_t* numNonZero, uint8_t intra);                         \
    PrimStatus DequantChromaDcs_##Slot(int16_t* dcLevels, int32_t qp);                                           \
    PrimStatus DequantInverseTransformAddChroma_##Slot(const uint8_t* pred, int32_t predStep, const int16_t* dcs,         \
                                              int16_t* blocks, uint32_t quantised, uint32_t coded, uint8_t* cb,  \
                                              uint8_t* cr, int32_t dstStep, int32_t qp)
TRANSFORM_CHROMA_SLOT_ENTRIES(Generic);
TRANSFORM_CHROMA_SLOT_ENTRIES(SSE);
TRANSFORM_CHROMA_SLOT_ENTRIES(SSE2);
TRANSFORM_CHROMA_SLOT_ENTRIES(SSE3);
#undef TRANSFORM_CHROMA_SLOT_ENTRIES

namespace transform_chroma_detail {

// The checks every slot makes, in this order (ForwardTransformQuantChromaDcs
// checks its arguments as the one-plane entry does:
// CheckForwardTransformQuantChromaDc2x2).
inline PrimStatus CheckDequantChromaDcs(const int16_t* dcLevels, int32_t qp) {
    if (!dcLevels) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51) return PRIM_ERR_OUT_OF_RANGE;
    return PRIM_OK;
}

inline PrimStatus CheckDequantInverseTransformAddChroma(const uint8_t* pred, const int16_t* dcs, const int16_t* blocks,
                                               uint32_t quantised, uint32_t coded, const uint8_t* cb,
                                               const uint8_t* cr, int32_t qp) {
    if (!pred || !dcs || !cb || !cr || (coded && !blocks)) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51 || quantised > 0xFFu || (coded & ~quantised)) return PRIM_ERR_OUT_OF_RANGE;
    return PRIM_OK;
}

// Where block k of coded lies in blocks.
inline int32_t BlockIndex(uint32_t quantised, int k) { return __builtin_popcount(quantised & ((1u << k) - 1)); }

}  // namespace transform_chroma_detail
