/*
 * Fills one constant table of entry points per motion compensation operation, indexed by CPU slot
 * in the order generic, SSE, SSE2, SSE3. The position in each initializer is the only link between
 * a function and its slot, so the order must match the slot numbering. No code runs here.
 */
#include "mc/MotionCompensation.h"
#include "mc/SubSampleTree.h"

// Pastes the four suffixes onto the operation's name, so MC_FOUR_ENTRIES(AverageBlocks) starts
// with AverageBlocks_Generic and ends with AverageBlocks_SSE3. It fits only operations that
// declare all four functions.
#define MC_FOUR_ENTRIES(Op) Op##_Generic, Op##_SSE, Op##_SSE2, Op##_SSE3
const InterpolateLumaEntry InterpolateLumaSlotTable[kCpuSlotCount] = {MC_FOUR_ENTRIES(InterpolateLuma)};
const InterpolateHalfPlanesEntry InterpolateHalfPlanesSlotTable[kCpuSlotCount] = {
    MC_FOUR_ENTRIES(InterpolateHalfPlanes)};
// Written out because no InterpolateChroma_SSE3 is declared, so the macro would not compile here;
// repeating the SSE2 entry keeps the last slot from being null.
const InterpolateChromaEntry InterpolateChromaSlotTable[kCpuSlotCount] = {
    InterpolateChroma_Generic, InterpolateChroma_SSE, InterpolateChroma_SSE2, InterpolateChroma_SSE2};
const InterpolateChromaPlanesEntry InterpolateChromaPlanesSlotTable[kCpuSlotCount] = {
    InterpolateChromaPlanes_Generic, InterpolateChromaPlanes_SSE, InterpolateChromaPlanes_SSE2,
    InterpolateChromaPlanes_SSE2};
const InterpolateChromaPlanes8x8Entry InterpolateChromaPlanes8x8SlotTable[kCpuSlotCount] = {
    InterpolateChromaPlanes8x8_Generic, InterpolateChromaPlanes8x8_SSE, InterpolateChromaPlanes8x8_SSE2,
    InterpolateChromaPlanes8x8_SSE2};
const InterpolateChromaPlanesAveragedEntry InterpolateChromaPlanesAveragedSlotTable[kCpuSlotCount] = {
    InterpolateChromaPlanesAveraged_Generic, InterpolateChromaPlanesAveraged_SSE, InterpolateChromaPlanesAveraged_SSE2,
    InterpolateChromaPlanesAveraged_SSE2};
const InterpolateLumaTopBorderEntry InterpolateLumaTopBorderSlotTable[kCpuSlotCount] = {
    MC_FOUR_ENTRIES(InterpolateLumaTopBorder)};
const InterpolateLumaBottomBorderEntry InterpolateLumaBottomBorderSlotTable[kCpuSlotCount] = {
    MC_FOUR_ENTRIES(InterpolateLumaBottomBorder)};
// The border forms of chroma do have an SSE3 function of their own, unlike the plain chroma
// operations above.
const InterpolateChromaTopBorderEntry InterpolateChromaTopBorderSlotTable[kCpuSlotCount] = {
    MC_FOUR_ENTRIES(InterpolateChromaTopBorder)};
const InterpolateChromaBottomBorderEntry InterpolateChromaBottomBorderSlotTable[kCpuSlotCount] = {
    MC_FOUR_ENTRIES(InterpolateChromaBottomBorder)};
const AverageBlocksEntry AverageBlocksSlotTable[kCpuSlotCount] = {MC_FOUR_ENTRIES(AverageBlocks)};
const AverageBlockPairEntry AverageBlockPairSlotTable[kCpuSlotCount] = {MC_FOUR_ENTRIES(AverageBlockPair)};
const AverageBlockPairsEntry AverageBlockPairsSlotTable[kCpuSlotCount] = {MC_FOUR_ENTRIES(AverageBlockPairs)};
const ComputeSadAverageBlockPairsEntry ComputeSadAverageBlockPairsSlotTable[kCpuSlotCount] = {
    MC_FOUR_ENTRIES(ComputeSadAverageBlockPairs)};
const ComputeMcResidual8x8Entry ComputeMcResidual8x8SlotTable[kCpuSlotCount] = {
    MC_FOUR_ENTRIES(ComputeMcResidual8x8)};
// The one operation here whose entries are declared in SubSampleTree.h.
const RefineSubSampleTreeEntry RefineSubSampleTreeSlotTable[kCpuSlotCount] = {MC_FOUR_ENTRIES(RefineSubSampleTree)};
#undef MC_FOUR_ENTRIES
