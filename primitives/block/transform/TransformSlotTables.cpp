#include "block/transform/Transform.h"
#include "dispatch/NotYetAvailable.h"

const ForwardTransformQuant4x4Entry ForwardTransformQuant4x4SlotTable[kCpuSlotCount] = {
    ForwardTransformQuant4x4_Generic, ForwardTransformQuant4x4_SSE, ForwardTransformQuant4x4_SSE2,
    ForwardTransformQuant4x4_SSE3};
const DequantInverseTransformAdd4x4Entry DequantInverseTransformAdd4x4SlotTable[kCpuSlotCount] = {
    DequantInverseTransformAdd4x4_Generic, DequantInverseTransformAdd4x4_SSE, DequantInverseTransformAdd4x4_SSE2,
    DequantInverseTransformAdd4x4_SSE3};
const ForwardTransformQuantChromaDc2x2Entry ForwardTransformQuantChromaDc2x2SlotTable[kCpuSlotCount] = {
    ForwardTransformQuantChromaDc2x2_Generic, ForwardTransformQuantChromaDc2x2_SSE,
    ForwardTransformQuantChromaDc2x2_SSE2, ForwardTransformQuantChromaDc2x2_SSE3};
const DequantChromaDc2x2Entry DequantChromaDc2x2SlotTable[kCpuSlotCount] = {
    DequantChromaDc2x2_Generic, DequantChromaDc2x2_SSE, DequantChromaDc2x2_SSE2, DequantChromaDc2x2_SSE3};
const ForwardTransformQuantLumaDc4x4Entry ForwardTransformQuantLumaDc4x4SlotTable[kCpuSlotCount] = {
    ForwardTransformQuantLumaDc4x4_Generic, ForwardTransformQuantLumaDc4x4_SSE, ForwardTransformQuantLumaDc4x4_SSE2,
    ForwardTransformQuantLumaDc4x4_SSE3};
const DequantLumaDc4x4Entry DequantLumaDc4x4SlotTable[kCpuSlotCount] = {
    DequantLumaDc4x4_Generic, DequantLumaDc4x4_SSE, DequantLumaDc4x4_SSE2, DequantLumaDc4x4_SSE3};
const ComputeCavlcStats4x4Entry ComputeCavlcStats4x4SlotTable[kCpuSlotCount] = {
    ComputeCavlcStats4x4_Generic, ComputeCavlcStats4x4_SSE, ComputeCavlcStats4x4_SSE2, ComputeCavlcStats4x4_SSE2};
const ComputeCavlcStatsChromaDc2x2Entry ComputeCavlcStatsChromaDc2x2SlotTable[kCpuSlotCount] = {
    ComputeCavlcStatsChromaDc2x2_Generic, ComputeCavlcStatsChromaDc2x2_SSE, ComputeCavlcStatsChromaDc2x2_SSE2,
    ComputeCavlcStatsChromaDc2x2_SSE3};
PRIM_NOT_YET_AVAILABLE_TABLE(BuildScaleTables8x8);
PRIM_NOT_YET_AVAILABLE_TABLE(Quant8x8);
PRIM_NOT_YET_AVAILABLE_TABLE(Dequant8x8);
PRIM_NOT_YET_AVAILABLE_TABLE(ForwardTransform8x8);
PRIM_NOT_YET_AVAILABLE_TABLE(InverseTransformAdd8x8);
