// The one-block chain over the Generic entries.
#include "block/residual/Residual.h"
#include "block/transform/Transform.h"
#include "block/transform/TransformReconstruct4x4.h"

#include <cstring>

namespace {

// Fits the Generic entry to the slot macro's six-argument Residual; residualStep is in bytes, 8
// for a row of four int16_t.
inline void ResidualGeneric(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                            int16_t* residual, int32_t residualStep) {
    ComputeResidual4x4_Generic(src, srcStep, pred, predStep, residual, residualStep, 0, 0, 0, 0);
}
// Reorders the macro's arguments for the entry. The macro passes intra != 0, so the narrowing to
// uint8_t loses nothing.
inline PrimStatus ForwardGeneric(int16_t* block, int32_t intra, int32_t qp, int8_t* numNonZero,
                                 const uint16_t* scanBits, uint16_t* levelMask) {
    return ForwardTransformQuant4x4_Generic(block, qp, numNonZero, static_cast<uint8_t>(intra), scanBits, levelMask);
}
// hasAc arrives as 0 only for a count of -1, when the DC is the sole nonzero level.
inline void InverseGeneric(const uint8_t* pred, int16_t* coeffs, const int16_t* dc, uint8_t* dst, int32_t predStep,
                           int32_t dstStep, int32_t qp, int32_t hasAc) {
    DequantInverseTransformAdd4x4_Generic(pred, coeffs, dc, dst, predStep, dstStep, qp, hasAc);
}

}  // namespace

DEFINE_TRANSFORM_RECONSTRUCT_4X4_SLOT(Generic, ResidualGeneric, ForwardGeneric, InverseGeneric)
