/*
 * Defines the slot tables through which the transform, quantisation and CAVLC statistics
 * operations reach their processor variants. A dispatch stub indexes an operation's table with
 * g_cpuDispatchSlot, so entries must stand in the order of CpuDispatchSlot: Generic, SSE, SSE2,
 * SSE3. The tables hold only function addresses and are constant, so a call made before
 * InitCpuDispatch already works and runs the Generic entry. The headers must stay included,
 * because their extern declarations give these const arrays external linkage; without them each
 * table would be private to this translation unit.
 */
#include "block/transform/Transform.h"
#include "block/transform/TransformChroma.h"
#include "block/transform/TransformReconstruct4x4.h"

// The bound kCpuSlotCount rejects a surplus entry at compile time, but a missing one becomes a
// null pointer that the stub would call. Two entries of one table share a type, so swapping them
// compiles without complaint.
const ForwardTransformQuant4x4Entry ForwardTransformQuant4x4SlotTable[kCpuSlotCount] = {
    ForwardTransformQuant4x4_Generic, ForwardTransformQuant4x4_SSE, ForwardTransformQuant4x4_SSE2,
    ForwardTransformQuant4x4_SSE3};
const ForwardTransformQuant4x4BlocksEntry ForwardTransformQuant4x4BlocksSlotTable[kCpuSlotCount] = {
    ForwardTransformQuant4x4Blocks_Generic, ForwardTransformQuant4x4Blocks_SSE, ForwardTransformQuant4x4Blocks_SSE2,
    ForwardTransformQuant4x4Blocks_SSE3};
const DequantInverseTransformAdd4x4Entry DequantInverseTransformAdd4x4SlotTable[kCpuSlotCount] = {
    DequantInverseTransformAdd4x4_Generic, DequantInverseTransformAdd4x4_SSE, DequantInverseTransformAdd4x4_SSE2,
    DequantInverseTransformAdd4x4_SSE3};
const AddBlockDcsEntry AddBlockDcsSlotTable[kCpuSlotCount] = {AddBlockDcs_Generic, AddBlockDcs_SSE, AddBlockDcs_SSE2,
                                                              AddBlockDcs_SSE3};
const ForwardTransformQuantChromaDc2x2Entry ForwardTransformQuantChromaDc2x2SlotTable[kCpuSlotCount] = {
    ForwardTransformQuantChromaDc2x2_Generic, ForwardTransformQuantChromaDc2x2_SSE,
    ForwardTransformQuantChromaDc2x2_SSE2, ForwardTransformQuantChromaDc2x2_SSE3};
const ForwardTransformQuantLumaDc4x4Entry ForwardTransformQuantLumaDc4x4SlotTable[kCpuSlotCount] = {
    ForwardTransformQuantLumaDc4x4_Generic, ForwardTransformQuantLumaDc4x4_SSE, ForwardTransformQuantLumaDc4x4_SSE2,
    ForwardTransformQuantLumaDc4x4_SSE3};
const DequantLumaDc4x4Entry DequantLumaDc4x4SlotTable[kCpuSlotCount] = {
    DequantLumaDc4x4_Generic, DequantLumaDc4x4_SSE, DequantLumaDc4x4_SSE2, DequantLumaDc4x4_SSE3};
// The SSE3 position repeats the SSE2 entry, as this operation has no SSE3 variant here. The
// position must still be filled, since slot 3 indexes it directly.
const ComputeCavlcRecord4x4Entry ComputeCavlcRecord4x4SlotTable[kCpuSlotCount] = {
    ComputeCavlcRecord4x4_Generic, ComputeCavlcRecord4x4_SSE, ComputeCavlcRecord4x4_SSE2, ComputeCavlcRecord4x4_SSE2};
// Slot 3 runs the SSE2 entry here too; a separate SSE3 version would replace the last element.
const ComputeCavlcRecords4x4Entry ComputeCavlcRecords4x4SlotTable[kCpuSlotCount] = {
    ComputeCavlcRecords4x4_Generic, ComputeCavlcRecords4x4_SSE, ComputeCavlcRecords4x4_SSE2,
    ComputeCavlcRecords4x4_SSE2};
// Unlike the two CAVLC record tables above, this one names an SSE3 entry of its own.
const ComputeCavlcStatsChromaDc2x2Entry ComputeCavlcStatsChromaDc2x2SlotTable[kCpuSlotCount] = {
    ComputeCavlcStatsChromaDc2x2_Generic, ComputeCavlcStatsChromaDc2x2_SSE, ComputeCavlcStatsChromaDc2x2_SSE2,
    ComputeCavlcStatsChromaDc2x2_SSE3};
const BuildScaleTables8x8Entry BuildScaleTables8x8SlotTable[kCpuSlotCount] = {BuildScaleTables8x8_Generic, BuildScaleTables8x8_SSE, BuildScaleTables8x8_SSE2, BuildScaleTables8x8_SSE3};
const Quant8x8Entry Quant8x8SlotTable[kCpuSlotCount] = {Quant8x8_Generic, Quant8x8_SSE, Quant8x8_SSE2, Quant8x8_SSE3};
const Dequant8x8Entry Dequant8x8SlotTable[kCpuSlotCount] = {Dequant8x8_Generic, Dequant8x8_SSE, Dequant8x8_SSE2, Dequant8x8_SSE3};
const ForwardTransform8x8Entry ForwardTransform8x8SlotTable[kCpuSlotCount] = {ForwardTransform8x8_Generic, ForwardTransform8x8_SSE, ForwardTransform8x8_SSE2, ForwardTransform8x8_SSE3};
const InverseTransformAdd8x8Entry InverseTransformAdd8x8SlotTable[kCpuSlotCount] = {InverseTransformAdd8x8_Generic, InverseTransformAdd8x8_SSE, InverseTransformAdd8x8_SSE2, InverseTransformAdd8x8_SSE3};
const ForwardTransformQuantChromaDcsEntry ForwardTransformQuantChromaDcsSlotTable[kCpuSlotCount] = {
    ForwardTransformQuantChromaDcs_Generic, ForwardTransformQuantChromaDcs_SSE, ForwardTransformQuantChromaDcs_SSE2,
    ForwardTransformQuantChromaDcs_SSE3};
const DequantChromaDcsEntry DequantChromaDcsSlotTable[kCpuSlotCount] = {DequantChromaDcs_Generic, DequantChromaDcs_SSE,
                                                                        DequantChromaDcs_SSE2, DequantChromaDcs_SSE3};
const DequantInverseTransformAddChromaEntry DequantInverseTransformAddChromaSlotTable[kCpuSlotCount] = {
    DequantInverseTransformAddChroma_Generic, DequantInverseTransformAddChroma_SSE, DequantInverseTransformAddChroma_SSE2,
    DequantInverseTransformAddChroma_SSE3};
// One lookup covers a block's residual, forward and inverse steps, because an entry calls its
// kernels directly and does not go back through the stubs.
const TransformQuantReconstruct4x4Entry TransformQuantReconstruct4x4SlotTable[kCpuSlotCount] = {
    TransformQuantReconstruct4x4_Generic, TransformQuantReconstruct4x4_SSE, TransformQuantReconstruct4x4_SSE2,
    TransformQuantReconstruct4x4_SSE3};
