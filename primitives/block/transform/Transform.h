#pragma once
#include "block/transform/CavlcRecord.h"
#include "dispatch/DispatchStub.h"

// 4x4 transforms with quantisation, DC transforms, CAVLC statistics and the
// 8x8 scale tables, quantisation and transforms.
// The levels of a block in place, their count (negated with a level at
// position 0) and levelMask: the or of scanBits[k] over the raster positions
// k with a level (scanBits[k] = 1 << the scan position of k gives the scan
// positions of the levels, whose highest bit is the last).
PRIM_OPERATION(ForwardTransformQuant4x4,
               PrimStatus (*)(int16_t* block, int32_t qp, int8_t* numNonZero, uint8_t intra,
                              const uint16_t* scanBits, uint16_t* levelMask));
// count consecutive blocks of 16 coefficients, each as ForwardTransformQuant4x4
// does it, with one numNonZero and levelMask entry a block. A block with a
// level above 2063 is left as ForwardTransformQuant4x4 leaves it, its entries
// untouched, and the status is PRIM_ERR_LEVEL_OVERFLOW; the others are done.
PRIM_OPERATION(ForwardTransformQuant4x4Blocks,
               PrimStatus (*)(int16_t* blocks, int32_t count, int32_t qp, int8_t* numNonZero, uint8_t intra,
                              const uint16_t* scanBits, uint16_t* levelMask));
// With AC levels the residual is left in coeffs; coeffs may be null when dc
// is given and hasAc is 0.
PRIM_OPERATION(DequantInverseTransformAdd4x4,
               PrimStatus (*)(const uint8_t* pred, int16_t* coeffs, const int16_t* dc, uint8_t* dst,
                              int32_t predStep, int32_t dstStep, int32_t qp, int32_t hasAc));
// The prediction plus each 4x4 block's DC alone, over blocks x blocks 4x4
// blocks (2 or 4): every sample of block b as DequantInverseTransformAdd4x4
// gives it from pred with dc = dcs[b] and no AC levels (dcs in raster
// order). A block without DC (0) takes the prediction unchanged.
PRIM_OPERATION(AddBlockDcs,
               PrimStatus (*)(const uint8_t* pred, int32_t predStep, const int16_t* dcs, uint8_t* dst,
                              int32_t dstStep, int32_t blocks));
PRIM_OPERATION(ForwardTransformQuantChromaDc2x2,
               PrimStatus (*)(int16_t* dcLevels, int16_t* dcCoeffs, int32_t qp, int8_t* numNonZero,
                              uint8_t intra, uint8_t doTransform));
// levelMask as ForwardTransformQuant4x4 gives it.
PRIM_OPERATION(ForwardTransformQuantLumaDc4x4,
               PrimStatus (*)(int16_t* dcLevels, int16_t* dcCoeffs, int32_t qp, int8_t* numNonZero,
                              uint8_t doTransform, const uint16_t* scanBits, uint16_t* levelMask));
PRIM_OPERATION(DequantLumaDc4x4, PrimStatus (*)(int16_t* dcLevels, int32_t qp));
// The CAVLC statistics of scan positions start..end of a 4x4 block into
// one record. The SSE3 slot holds the SSE2 entry.
PRIM_OPERATION(ComputeCavlcRecord4x4, PrimStatus (*)(const int16_t* coeffs, uint8_t start, const uint32_t* scan,
                                                     uint8_t end, CavlcRecord* out));
// The records of the blocks of 16 levels side by side at blocks whose bits
// are set in which (bit j: block j), block j's into records[index[j]], each
// as ComputeCavlcRecord4x4 gives it for scan positions start..15 (no other
// record is written). levelMasks[j] has bit s set exactly for the scan
// positions s of block j that hold a level (the quantiser's levelMask; the
// bits below start are not read): every slot goes from level to level by
// its bits and passes over no zero. The SSE3 slot holds the SSE2 entry.
PRIM_OPERATION(ComputeCavlcRecords4x4,
               PrimStatus (*)(const int16_t* blocks, uint32_t which, uint8_t start, const uint16_t* levelMasks,
                              const uint32_t* scan, const uint8_t* index, CavlcRecord* records));
// The CAVLC record of a chroma DC block's four levels (in coding order).
PRIM_OPERATION(ComputeCavlcStatsChromaDc2x2, PrimStatus (*)(const int16_t* coeffs, CavlcRecord* out));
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

#define TRANSFORM_SLOT_ENTRIES(Op, ...)  \
    PrimStatus Op##_Generic(__VA_ARGS__); \
    PrimStatus Op##_SSE(__VA_ARGS__);     \
    PrimStatus Op##_SSE2(__VA_ARGS__);    \
    PrimStatus Op##_SSE3(__VA_ARGS__)

TRANSFORM_SLOT_ENTRIES(ForwardTransformQuant4x4, int16_t* block, int32_t qp, int8_t* numNonZero, uint8_t intra,
                       const uint16_t* scanBits, uint16_t* levelMask);
TRANSFORM_SLOT_ENTRIES(ForwardTransformQuant4x4Blocks, int16_t* blocks, int32_t count, int32_t qp, int8_t* numNonZero,
                       uint8_t intra, const uint16_t* scanBits, uint16_t* levelMask);
TRANSFORM_SLOT_ENTRIES(DequantInverseTransformAdd4x4, const uint8_t* pred, int16_t* coeffs, const int16_t* dc,
                       uint8_t* dst, int32_t predStep, int32_t dstStep, int32_t qp, int32_t hasAc);
TRANSFORM_SLOT_ENTRIES(AddBlockDcs, const uint8_t* pred, int32_t predStep, const int16_t* dcs, uint8_t* dst,
                       int32_t dstStep, int32_t blocks);
TRANSFORM_SLOT_ENTRIES(ForwardTransformQuantChromaDc2x2, int16_t* dcLevels, int16_t* dcCoeffs, int32_t qp,
                       int8_t* numNonZero, uint8_t intra, uint8_t doTransform);
TRANSFORM_SLOT_ENTRIES(ForwardTransformQuantLumaDc4x4, int16_t* dcLevels, int16_t* dcCoeffs, int32_t qp,
                       int8_t* numNonZero, uint8_t doTransform, const uint16_t* scanBits, uint16_t* levelMask);
TRANSFORM_SLOT_ENTRIES(DequantLumaDc4x4, int16_t* dcLevels, int32_t qp);
PrimStatus ComputeCavlcRecord4x4_Generic(const int16_t* coeffs, uint8_t start, const uint32_t* scan, uint8_t end,
                                         CavlcRecord* out);
PrimStatus ComputeCavlcRecord4x4_SSE(const int16_t* coeffs, uint8_t start, const uint32_t* scan, uint8_t end,
                                     CavlcRecord* out);
PrimStatus ComputeCavlcRecord4x4_SSE2(const int16_t* coeffs, uint8_t start, const uint32_t* scan, uint8_t end,
                                      CavlcRecord* out);
#define CAVLC_RECORDS_4X4_ENTRY(Slot)                                                                         \
    PrimStatus ComputeCavlcRecords4x4_##Slot(const int16_t* blocks, uint32_t which, uint8_t start,             \
                                             const uint16_t* levelMasks, const uint32_t* scan,                   \
                                             const uint8_t* index, CavlcRecord* records)
CAVLC_RECORDS_4X4_ENTRY(Generic);
CAVLC_RECORDS_4X4_ENTRY(SSE);
CAVLC_RECORDS_4X4_ENTRY(SSE2);
TRANSFORM_SLOT_ENTRIES(ComputeCavlcStatsChromaDc2x2, const int16_t* coeffs, CavlcRecord* out);
TRANSFORM_SLOT_ENTRIES(BuildScaleTables8x8, const uint8_t* scalingMatrix, int32_t matrixStep, uint16_t* dequantTable,
                       int16_t* quantTable, int32_t qpRem);
TRANSFORM_SLOT_ENTRIES(Quant8x8, const int16_t* coeffs, int16_t* levels, int32_t qpPer, int32_t intra,
                       const uint16_t* scanPos, const int16_t* quantTable, int32_t* numNonZero, int32_t* lastScanPos);
TRANSFORM_SLOT_ENTRIES(Dequant8x8, int16_t* coeffs, int32_t qpPer, const uint16_t* dequantTable);
TRANSFORM_SLOT_ENTRIES(ForwardTransform8x8, int16_t* block);
TRANSFORM_SLOT_ENTRIES(InverseTransformAdd8x8, const uint8_t* pred, int32_t predStep, int16_t* coeffs, uint8_t* dst,
                       int32_t dstStep);
#undef TRANSFORM_SLOT_ENTRIES

// Kernels of the SIMD slots; the entries have made every check.
#define TRANSFORM_SIMD_KERNELS(Result, Op, ...) \
    Result Op##Kernel_SSE(__VA_ARGS__);         \
    Result Op##Kernel_SSE2(__VA_ARGS__);        \
    Result Op##Kernel_SSE3(__VA_ARGS__)
TRANSFORM_SIMD_KERNELS(PrimStatus, ForwardTransformQuant4x4, int16_t* block, int32_t rounding,
                       const int32_t* factorRow, int32_t qbits, int8_t* numNonZero, const uint16_t* scanBits,
                       uint16_t* levelMask);
TRANSFORM_SIMD_KERNELS(void, DequantInverseTransformAdd4x4, const uint8_t* pred, const int16_t* coeffs,
                       const int16_t* dc, uint8_t* dst, int32_t predStep, int32_t dstStep, int32_t qp, int32_t hasAc);
TRANSFORM_SIMD_KERNELS(PrimStatus, ForwardTransformQuantLumaDc4x4, int16_t* dcLevels, int16_t* dcCoeffs,
                       uint8_t doTransform, int32_t rounding, int32_t factor, int32_t qbits, int8_t* numNonZero,
                       const uint16_t* scanBits, uint16_t* levelMask);
TRANSFORM_SIMD_KERNELS(PrimStatus, ForwardTransformQuantChromaDc2x2, int16_t* dcLevels, int16_t* dcCoeffs,
                       uint8_t doTransform, int32_t rounding, int32_t factor, int32_t qbits, int8_t* numNonZero);
#undef TRANSFORM_SIMD_KERNELS
void Quant8x8Kernel_SSE2(const int16_t* coeffs, int16_t* levels, int32_t qpPer, int32_t intra,
                         const uint16_t* scanPos, const int16_t* quantTable, int32_t* numNonZero,
                         int32_t* lastScanPos);
void Quant8x8Kernel_SSE3(const int16_t* coeffs, int16_t* levels, int32_t qpPer, int32_t intra,
                         const uint16_t* scanPos, const int16_t* quantTable, int32_t* numNonZero,
                         int32_t* lastScanPos);
void Dequant8x8Kernel_SSE2(int16_t* coeffs, int32_t qpPer, const uint16_t* dequantTable);
void Dequant8x8Kernel_SSE3(int16_t* coeffs, int32_t qpPer, const uint16_t* dequantTable);
void ForwardTransform8x8Kernel_SSE2(int16_t* block);
void ForwardTransform8x8Kernel_SSE3(int16_t* block);
void InverseTransformAdd8x8Kernel_SSE2(const uint8_t* pred, int32_t predStep, int16_t* coeffs, uint8_t* dst,
                                       int32_t dstStep);
void InverseTransformAdd8x8Kernel_SSE3(const uint8_t* pred, int32_t predStep, int16_t* coeffs, uint8_t* dst,
                                       int32_t dstStep);
