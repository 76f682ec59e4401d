/*
 * Binds the intra prediction and costing routines to the CPU slots, one constant table of entry
 * points per operation. In each table the position is the slot: Generic, SSE, SSE2, then SSE3, so
 * one slot index picks matching variants from all the tables. The variants in a row share one
 * entry type, so a caller can switch slots without changing its arguments. Nothing here detects
 * the processor or chooses a slot; the tables hold only the mapping.
 */
#include "block/intra/IntraSad.h"

// The bound comes from kCpuSlotCount, not from the list: a surplus initialiser fails to compile,
// but a missing one leaves a zero-initialised last entry without an error. A new slot therefore
// needs an entry in every table.
const ComputeIntra16x16SadsEntry ComputeIntra16x16SadsSlotTable[kCpuSlotCount] = {
    ComputeIntra16x16Sads_Generic, ComputeIntra16x16Sads_SSE, ComputeIntra16x16Sads_SSE2, ComputeIntra16x16Sads_SSE3};
const ComputeIntraChromaSadsEntry ComputeIntraChromaSadsSlotTable[kCpuSlotCount] = {
    ComputeIntraChromaSads_Generic, ComputeIntraChromaSads_SSE, ComputeIntraChromaSads_SSE2,
    ComputeIntraChromaSads_SSE3};
const ComputeIntra4x4SadsEntry ComputeIntra4x4SadsSlotTable[kCpuSlotCount] = {
    ComputeIntra4x4Sads_Generic, ComputeIntra4x4Sads_SSE, ComputeIntra4x4Sads_SSE2, ComputeIntra4x4Sads_SSE3};
const PredictIntra4x4CandidatesEntry PredictIntra4x4CandidatesSlotTable[kCpuSlotCount] = {
    PredictIntra4x4Candidates_Generic, PredictIntra4x4Candidates_SSE, PredictIntra4x4Candidates_SSE2,
    PredictIntra4x4Candidates_SSE3};
const PredictIntraPlaneEntry PredictIntraPlaneSlotTable[kCpuSlotCount] = {
    PredictIntraPlane_Generic, PredictIntraPlane_SSE, PredictIntraPlane_SSE2, PredictIntraPlane_SSE3};
const ComputeIntra16x16ParametersEntry ComputeIntra16x16ParametersSlotTable[kCpuSlotCount] = {
    ComputeIntra16x16Parameters_Generic, ComputeIntra16x16Parameters_SSE, ComputeIntra16x16Parameters_SSE2,
    ComputeIntra16x16Parameters_SSE3};
// Slot 1 repeats the Generic routine. The place still has to be filled, because dropping it would
// shift the SSE2 and SSE3 routines down to slots 1 and 2.
const ComputeIntraChromaParametersEntry ComputeIntraChromaParametersSlotTable[kCpuSlotCount] = {
    ComputeIntraChromaParameters_Generic, ComputeIntraChromaParameters_Generic, ComputeIntraChromaParameters_SSE2,
    ComputeIntraChromaParameters_SSE3};
const ComputeIntraChromaCostsEntry ComputeIntraChromaCostsSlotTable[kCpuSlotCount] = {
    ComputeIntraChromaCosts_Generic, ComputeIntraChromaCosts_SSE, ComputeIntraChromaCosts_SSE2,
    ComputeIntraChromaCosts_SSE3};
const PredictIntraChromaPlanesEntry PredictIntraChromaPlanesSlotTable[kCpuSlotCount] = {
    PredictIntraChromaPlanes_Generic, PredictIntraChromaPlanes_SSE, PredictIntraChromaPlanes_SSE2,
    PredictIntraChromaPlanes_SSE3};
const PredictAndCostIntra4x4CandidatesEntry PredictAndCostIntra4x4CandidatesSlotTable[kCpuSlotCount] = {
    PredictAndCostIntra4x4Candidates_Generic, PredictAndCostIntra4x4Candidates_SSE,
    PredictAndCostIntra4x4Candidates_SSE2, PredictAndCostIntra4x4Candidates_SSE3};
const ComputeIntra16x16CostsEntry ComputeIntra16x16CostsSlotTable[kCpuSlotCount] = {
    ComputeIntra16x16Costs_Generic, ComputeIntra16x16Costs_SSE, ComputeIntra16x16Costs_SSE2,
    ComputeIntra16x16Costs_SSE3};
const PredictAndCostIntraChromaPlanesEntry PredictAndCostIntraChromaPlanesSlotTable[kCpuSlotCount] = {
    PredictAndCostIntraChromaPlanes_Generic, PredictAndCostIntraChromaPlanes_SSE,
    PredictAndCostIntraChromaPlanes_SSE2, PredictAndCostIntraChromaPlanes_SSE3};
const PredictAndCostIntra16x16Entry PredictAndCostIntra16x16SlotTable[kCpuSlotCount] = {
    PredictAndCostIntra16x16_Generic, PredictAndCostIntra16x16_SSE, PredictAndCostIntra16x16_SSE2,
    PredictAndCostIntra16x16_SSE3};
