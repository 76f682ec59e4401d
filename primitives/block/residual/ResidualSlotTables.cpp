/*
 * Lines up the builds of each residual kernel in one order, Generic, SSE, SSE2, SSE3, so the same
 * slot number picks the matching build from every table.
 */
#include "block/residual/Residual.h"

// A missing initializer would still compile and leave a null entry.
const ComputeResidual4x4Entry ComputeResidual4x4SlotTable[kCpuSlotCount] = {
    ComputeResidual4x4_Generic, ComputeResidual4x4_SSE, ComputeResidual4x4_SSE2, ComputeResidual4x4_SSE3};
const ComputeChromaResidual8x8Entry ComputeChromaResidual8x8SlotTable[kCpuSlotCount] = {
    ComputeChromaResidual8x8_Generic, ComputeChromaResidual8x8_SSE, ComputeChromaResidual8x8_SSE2,
    ComputeChromaResidual8x8_SSE3};
const ComputeLumaResidual16x16Entry ComputeLumaResidual16x16SlotTable[kCpuSlotCount] = {
    ComputeLumaResidual16x16_Generic, ComputeLumaResidual16x16_SSE, ComputeLumaResidual16x16_SSE2,
    ComputeLumaResidual16x16_SSE3};
const ComputeResidualSadsEntry ComputeResidualSadsSlotTable[kCpuSlotCount] = {
    ComputeResidualSads_Generic, ComputeResidualSads_SSE, ComputeResidualSads_SSE2, ComputeResidualSads_SSE3};
// The generic entry reads Cr's prediction 8 rows below Cb's and writes Cr's results from index 4.
const ComputeChromaResidualSadsEntry ComputeChromaResidualSadsSlotTable[kCpuSlotCount] = {
    ComputeChromaResidualSads_Generic, ComputeChromaResidualSads_SSE, ComputeChromaResidualSads_SSE2,
    ComputeChromaResidualSads_SSE3};
// Needs dcSums filled beforehand: a block sum of 40 gives the mean (40 + 8) >> 4 = 3.
const ComputeResidualSpreadsEntry ComputeResidualSpreadsSlotTable[kCpuSlotCount] = {
    ComputeResidualSpreads_Generic, ComputeResidualSpreads_SSE, ComputeResidualSpreads_SSE2,
    ComputeResidualSpreads_SSE3};
