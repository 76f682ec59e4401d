#pragma once
#include "dispatch/DispatchStub.h"
#include "dispatch/PrimTypes.h"

using InterpolateEntrySignature = PrimStatus(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                             int32_t dx, int32_t dy, int32_t width, int32_t height);
using InterpolateBorderEntrySignature = PrimStatus(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                                   int32_t dstStep, int32_t dx, int32_t dy, int32_t edgeOffsetRows,
                                                   int32_t width, int32_t height);

PRIM_OPERATION(InterpolateLuma, InterpolateEntrySignature*);
PRIM_OPERATION(InterpolateChroma, InterpolateEntrySignature*);  // the SSE3 slot holds the SSE2 entry
PRIM_OPERATION(InterpolateLumaTopBorder, InterpolateBorderEntrySignature*);
PRIM_OPERATION(InterpolateLumaBottomBorder, InterpolateBorderEntrySignature*);
PRIM_OPERATION(InterpolateChromaTopBorder, InterpolateBorderEntrySignature*);
PRIM_OPERATION(InterpolateChromaBottomBorder, InterpolateBorderEntrySignature*);
// One row step for all three blocks.
PRIM_OPERATION(AverageBlocks, PrimStatus (*)(const uint8_t* a, const uint8_t* b, uint8_t* dst, uint32_t width,
                                             uint32_t height, int32_t step));
// residualStep and predCopyStep are byte distances; predCopy may be null.
PRIM_OPERATION(ComputeMcResidual8x8,
               PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                              int16_t* residual, int32_t residualStep, uint16_t* predCopy, int32_t predCopyStep,
                              HalfSampleMode mode, int32_t rounding));
