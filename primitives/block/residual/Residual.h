#pragma once
#include "dispatch/DispatchStub.h"

// Residuals src - pred as 16-bit values; residualStep is a byte distance.
// ComputeResidual4x4's last four arguments are ignored (callers pass 0).
PRIM_OPERATION(ComputeResidual4x4,
               PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                              int16_t* residual, int32_t residualStep, int32_t unused1, int32_t unused2,
                              int32_t unused3, int32_t unused4));
// residual may be null when only the DC sums are wanted.
PRIM_OPERATION(ComputeChromaResidual8x8,
               PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                              int16_t* dcSums, int16_t* residual));
PRIM_OPERATION(ComputeLumaResidual16x16,
               PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                              int16_t* dcSums, int16_t* residual));
