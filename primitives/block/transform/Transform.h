#pragma once
#include "dispatch/DispatchStub.h"

// 4x4 transforms with quantisation, DC transforms, CAVLC statistics and the
// 8x8 scale tables, quantisation and transforms.
PRIM_OPERATION(ForwardTransformQuant4x4,
               PrimStatus (*)(int16_t* block, int32_t qp, int8_t* numNonZero, uint8_t intra,
                              const int16_t* scanPos, uint8_t* lastScanPos));
PRIM_OPERATION(DequantInverseTransformAdd4x4,
               PrimStatus (*)(const uint8_t* pred, const int16_t* coeffs, const int16_t* dc, uint8_t* dst,
                              int32_t predStep, int32_t dstStep, int32_t qp, int32_t hasAc));
PRIM_OPERATION(ForwardTransformQuantChromaDc2x2,
               PrimStatus (*)(int16_t* dcLevels, int16_t* dcCoeffs, int32_t qp, int8_t* numNonZero,
                              uint8_t intra, uint8_t doTransform));
PRIM_OPERATION(DequantChromaDc2x2, PrimStatus (*)(int16_t* dcLevels, int32_t qp));
PRIM_OPERATION(ForwardTransformQuantLumaDc4x4,
               PrimStatus (*)(int16_t* dcLevels, int16_t* dcCoeffs, int32_t qp, int8_t* numNonZero,
                              uint8_t doTransform, const int16_t* scanPos, uint8_t* lastScanPos));
PRIM_OPERATION(DequantLumaDc4x4, PrimStatus (*)(int16_t* dcLevels, int32_t qp));
// The SSE3 slot holds the SSE2 entry.
PRIM_OPERATION(ComputeCavlcStats4x4,
               PrimStatus (*)(const int16_t* coeffs, uint8_t start, const uint32_t* scan, uint8_t end,
                              uint8_t* trailingOnes, uint8_t* trailingOneSigns, uint8_t* totalCoeff,
                              uint8_t* totalZeros, int16_t* levels, uint8_t* runs));
PRIM_OPERATION(ComputeCavlcStatsChromaDc2x2,
               PrimStatus (*)(const int16_t* coeffs, uint8_t* trailingOnes, uint8_t* trailingOneSigns,
                              uint8_t* totalCoeff, uint8_t* totalZeros, int16_t* levels, uint8_t* runs));
PRIM_OPERATION(BuildScaleTables8x8,
               PrimStatus (*)(const uint8_t* scalingMatrix, int32_t matrixStep, uint16_t* dequantTable,
                              int16_t* quantTable, int32_t qpRem));
// levels may be coeffs itself.
PRIM_OPERATION(Quant8x8,
               PrimStatus (*)(const int16_t* coeffs, int16_t* levels, int32_t qpPer, int32_t intra,
                              const uint16_t* scanPos, const int16_t* quantTable, int32_t* numNonZero,
                              int32_t* lastScanPos));
PRIM_OPERATION(Dequant8x8, PrimStatus (*)(int16_t* coeffs, int32_t qpPer, const uint16_t* dequantTable));
PRIM_OPERATION(ForwardTransform8x8, PrimStatus (*)(int16_t* block));
// dst may be pred itself with the same step.
PRIM_OPERATION(InverseTransformAdd8x8,
               PrimStatus (*)(const uint8_t* pred, int32_t predStep, int16_t* coeffs, uint8_t* dst,
                              int32_t dstStep));
