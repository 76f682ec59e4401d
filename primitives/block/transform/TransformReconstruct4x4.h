#pragma once
#include "dispatch/DispatchStub.h"

#include <cstring>

// One 4x4 block from its source to its reconstruction in one call, for the
// intra 4x4 blocks, each of which predicts from the last: the residual src -
// pred goes into levels and through ForwardTransformQuant4x4 there; with
// levels, dst gets the reconstruction DequantInverseTransformAdd4x4 gives
// from them (with AC levels unless the count is -1; levels keeps the levels),
// without (or with a level above 2063, PRIM_ERR_LEVEL_OVERFLOW, numNonZero and
// levelMask then unwritten) the prediction.
PRIM_OPERATION(TransformQuantReconstruct4x4,
               PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep, uint8_t* dst,
                              int32_t dstStep, int16_t* levels, int32_t qp, uint8_t intra, const uint16_t* scanBits,
                              int8_t* numNonZero, uint16_t* levelMask));

#define TRANSFORM_RECONSTRUCT_4X4_ENTRY(Slot)                                                                      \
    PrimStatus TransformQuantReconstruct4x4_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,       \
                                                   int32_t predStep, uint8_t* dst, int32_t dstStep, int16_t* levels, \
                                                   int32_t qp, uint8_t intra, const uint16_t* scanBits,            \
                                                   int8_t* numNonZero, uint16_t* levelMask)
TRANSFORM_RECONSTRUCT_4X4_ENTRY(Generic);
TRANSFORM_RECONSTRUCT_4X4_ENTRY(SSE);
TRANSFORM_RECONSTRUCT_4X4_ENTRY(SSE2);
TRANSFORM_RECONSTRUCT_4X4_ENTRY(SSE3);

inline PrimStatus CheckTransformQuantReconstruct4x4(const uint8_t* src, const uint8_t* pred, const uint8_t* dst,
                                                    const int16_t* levels, int32_t qp, const uint16_t* scanBits,
                                                    const int8_t* numNonZero, const uint16_t* levelMask) {
    if (!src || !pred || !dst || !levels || !scanBits || !numNonZero || !levelMask) return PRIM_ERR_NULL_POINTER;
    if (qp < 0 || qp > 51) return PRIM_ERR_OUT_OF_RANGE;
    return PRIM_OK;
}

// Every slot's entry over its one-block kernels: Residual(src, srcStep, pred,
// predStep, residual, residualStep), Forward (ForwardTransformQuant4x4OneMmx's
// arguments) and Inverse (DequantInverseTransformAdd4x4Mmx's).
#define DEFINE_TRANSFORM_RECONSTRUCT_4X4_SLOT(Slot, Residual, Forward, Inverse)                                    \
    TRANSFORM_RECONSTRUCT_4X4_ENTRY(Slot) {                                                                        \
        if (const PrimStatus s = CheckTransformQuantReconstruct4x4(src, pred, dst, levels, qp, scanBits, numNonZero, \
                                                                   levelMask))                                     \
            return s;                                                                                              \
        Residual(src, srcStep, pred, predStep, levels, 8);                                                         \
        const PrimStatus s = Forward(levels, intra != 0, qp, numNonZero, scanBits, levelMask);                     \
        if (s != PRIM_OK || *numNonZero == 0) {                                                                    \
            for (int y = 0; y < 4; ++y) std::memcpy(dst + y * dstStep, pred + y * predStep, 4);                    \
            return s;                                                                                              \
        }                                                                                                          \
        alignas(16) int16_t coeffs[16]; /* the reconstruction leaves its residual there */                         \
        std::memcpy(coeffs, levels, sizeof coeffs);                                                                \
        Inverse(pred, coeffs, nullptr, dst, predStep, dstStep, qp, *numNonZero != -1 ? 1 : 0);                     \
        return s;                                                                                                  \
    }
