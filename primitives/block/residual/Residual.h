#pragma once
#include "dispatch/DispatchStub.h"

// Residuals src - pred as 16-bit values; residualStep is a byte distance.
// ComputeResidual4x4's last four arguments are ignored (callers pass 0).
PRIM_OPERATION(ComputeResidual4x4,
               PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                              int16_t* residual, int32_t residualStep, int32_t unused1, int32_t unused2,
                              int32_t unused3, int32_t unused4));
// residual may be null when only the DC sums are wanted. Blocks of 16 values in
// the raster order of the block grid (4·by + bx), not the standard's order.
PRIM_OPERATION(ComputeChromaResidual8x8,
               PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                              int16_t* dcSums, int16_t* residual));
PRIM_OPERATION(ComputeLumaResidual16x16,
               PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                              int16_t* dcSums, int16_t* residual));

// Over blocks x blocks 4x4 blocks (2 or 4; raster order): each block's sum
// of |src - pred| (its absolute residual sum) and, when dcSums is given, its
// residual sum as ComputeChromaResidual8x8 and ComputeLumaResidual16x16 give
// it; no residual is formed.
PRIM_OPERATION(ComputeResidualSads, PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* pred,
                                                   int32_t predStep, int32_t blocks, uint16_t* sads, int16_t* dcSums));

// Both chroma planes' 8x8 areas in one call: sads[0..3] and dcSums[0..3] as
// ComputeResidualSads with blocks 2 gives them for cb against pred,
// sads[4..7] and dcSums[4..7] for cr against the prediction 8 rows below
// (pred + 8·predStep). dcSums may be null.
PRIM_OPERATION(ComputeChromaResidualSads,
               PrimStatus (*)(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, const uint8_t* pred,
                              int32_t predStep, uint16_t* sads, int16_t* dcSums));

// Over blocks x blocks 4x4 blocks (2 or 4; raster order) with residual sums
// dcSums (each in -4080..4080, as ComputeResidualSads gives them): each
// block's sum of |src - pred - m|, m = (dcSum + 8) >> 4, its mean rounded.
// A constant taken off a block leaves every AC coefficient of its 4x4
// transform alone, so this bounds the AC levels as the absolute residual
// sum bounds all levels, and mostly more tightly.
PRIM_OPERATION(ComputeResidualSpreads,
               PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                              int32_t blocks, const int16_t* dcSums, uint16_t* spreads));

#define PRIM_DECLARE_RESIDUAL_SLOT(Slot)                                                                       \
    PrimStatus ComputeResidual4x4_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, int16_t*, int32_t, \
                                         int32_t, int32_t, int32_t, int32_t);                                 \
    PrimStatus ComputeChromaResidual8x8_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, int16_t*,   \
                                               int16_t*);                                                     \
    PrimStatus ComputeLumaResidual16x16_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, int16_t*,   \
                                               int16_t*);                                                     \
    PrimStatus ComputeResidualSads_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, uint16_t*,  \
                                          int16_t*);                                                            \
    PrimStatus ComputeChromaResidualSads_##Slot(const uint8_t*, const uint8_t*, int32_t, const uint8_t*, int32_t, \
                                                uint16_t*, int16_t*);                                              \
    PrimStatus ComputeResidualSpreads_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t,         \
                                             const int16_t*, uint16_t*)
PRIM_DECLARE_RESIDUAL_SLOT(Generic);
PRIM_DECLARE_RESIDUAL_SLOT(SSE);
PRIM_DECLARE_RESIDUAL_SLOT(SSE2);
PRIM_DECLARE_RESIDUAL_SLOT(SSE3);

// Kernels (no checks; run after the entry's checks).
#define PRIM_DECLARE_RESIDUAL_MMX_KERNELS(Slot)                                                                \
    void ComputeResidual4x4Kernel_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,            \
                                         int32_t predStep, int16_t* residual, int32_t residualStep);          \
    void ComputeChromaResidual8x8Kernel_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,      \
                                               int32_t predStep, int16_t* dcSums, int16_t* residual);         \
    void ComputeChromaResidual8x8DcKernel_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,    \
                                                 int32_t predStep, int16_t* dcSums)
PRIM_DECLARE_RESIDUAL_MMX_KERNELS(SSE);
PRIM_DECLARE_RESIDUAL_MMX_KERNELS(SSE2);
PRIM_DECLARE_RESIDUAL_MMX_KERNELS(SSE3);
#define PRIM_DECLARE_RESIDUAL_16X16_KERNELS(Slot)                                                              \
    void ComputeLumaResidual16x16Kernel_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,      \
                                               int32_t predStep, int16_t* dcSums, int16_t* residual);         \
    void ComputeLumaResidual16x16DcKernel_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* pred,    \
                                                 int32_t predStep, int16_t* dcSums)
PRIM_DECLARE_RESIDUAL_16X16_KERNELS(SSE2);
PRIM_DECLARE_RESIDUAL_16X16_KERNELS(SSE3);
