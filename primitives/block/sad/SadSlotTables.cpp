/*
 * Binds each block-cost operation to its implementations, one constant function-pointer table per
 * operation, indexed by CPU slot in the order Generic, SSE, SSE2, SSE3. That order must be the
 * same in every table, because entries of a table share one type and a swapped pair would still
 * compile. If kCpuSlotCount grows, a table left as it is also compiles, with null pointers in the
 * new places.
 */
#include "block/sad/Sad.h"

const ComputeSad16x16Entry ComputeSad16x16SlotTable[kCpuSlotCount] = {
    ComputeSad16x16_Generic, ComputeSad16x16_SSE, ComputeSad16x16_SSE2, ComputeSad16x16_SSE3};
const ComputeSad8x8Entry ComputeSad8x8SlotTable[kCpuSlotCount] = {ComputeSad8x8_Generic, ComputeSad8x8_SSE,
                                                                  ComputeSad8x8_SSE2, ComputeSad8x8_SSE3};
const ComputeSad4x4Entry ComputeSad4x4SlotTable[kCpuSlotCount] = {ComputeSad4x4_Generic, ComputeSad4x4_SSE,
                                                                  ComputeSad4x4_SSE2, ComputeSad4x4_SSE3};
const ComputeSadSplit8x8Entry ComputeSadSplit8x8SlotTable[kCpuSlotCount] = {
    ComputeSadSplit8x8_Generic, ComputeSadSplit8x8_SSE, ComputeSadSplit8x8_SSE2, ComputeSadSplit8x8_SSE3};
const ComputeSadSplit4x4Entry ComputeSadSplit4x4SlotTable[kCpuSlotCount] = {
    ComputeSadSplit4x4_Generic, ComputeSadSplit4x4_SSE, ComputeSadSplit4x4_SSE2, ComputeSadSplit4x4_SSE3};
// An 8x8 SAD is at most 64 * 255 = 16320, so the 0xFFFF that the Generic and SSE entries write to
// all four outputs at the bound cannot be mistaken for a real one.
const ComputeSadSplit8x8BoundedEntry ComputeSadSplit8x8BoundedSlotTable[kCpuSlotCount] = {
    ComputeSadSplit8x8Bounded_Generic, ComputeSadSplit8x8Bounded_SSE, ComputeSadSplit8x8Bounded_SSE2,
    ComputeSadSplit8x8Bounded_SSE3};
const ComputeSadAverageEntry ComputeSadAverageSlotTable[kCpuSlotCount] = {
    ComputeSadAverage_Generic, ComputeSadAverage_SSE, ComputeSadAverage_SSE2, ComputeSadAverage_SSE3};
const FindCheapestSadSplit8x8Entry FindCheapestSadSplit8x8SlotTable[kCpuSlotCount] = {
    FindCheapestSadSplit8x8_Generic, FindCheapestSadSplit8x8_SSE, FindCheapestSadSplit8x8_SSE2,
    FindCheapestSadSplit8x8_SSE3};
// The Generic and SSE kernels skip the argument checks that the entries above make before calling
// them, so direct callers must pass valid arguments.
const FindCheapestSadSplit8x8KernelEntry FindCheapestSadSplit8x8KernelSlotTable[kCpuSlotCount] = {
    FindCheapestSadSplit8x8Kernel_Generic, FindCheapestSadSplit8x8Kernel_SSE, FindCheapestSadSplit8x8Kernel_SSE2,
    FindCheapestSadSplit8x8Kernel_SSE3};
const Sad16x16SharedStepKernel Sad16x16SharedStepKernelSlotTable[kCpuSlotCount] = {
    ComputeSad16x16SharedStepKernel_Generic, ComputeSad16x16SharedStepKernel_SSE,
    ComputeSad16x16SharedStepKernel_SSE2, ComputeSad16x16SharedStepKernel_SSE3};
// The second index follows the order cross, square, diamond, diamond then cross: [2][1] is the
// square step of SSE2.
const FindCheapestSadOnPatternKernel FindCheapestSadOnPatternSlotTable[kCpuSlotCount][kSadPatternCount] = {
    {FindCheapestSadOnCross_Generic, FindCheapestSadOnSquare_Generic, FindCheapestSadOnDiamond_Generic,
     FindCheapestSadOnDiamondThenCross_Generic},
    {FindCheapestSadOnCross_SSE, FindCheapestSadOnSquare_SSE, FindCheapestSadOnDiamond_SSE,
     FindCheapestSadOnDiamondThenCross_SSE},
    {FindCheapestSadOnCross_SSE2, FindCheapestSadOnSquare_SSE2, FindCheapestSadOnDiamond_SSE2,
     FindCheapestSadOnDiamondThenCross_SSE2},
    {FindCheapestSadOnCross_SSE3, FindCheapestSadOnSquare_SSE3, FindCheapestSadOnDiamond_SSE3,
     FindCheapestSadOnDiamondThenCross_SSE3}};
const DetectEdges16x16Entry DetectEdges16x16SlotTable[kCpuSlotCount] = {
    DetectEdges16x16_Generic, DetectEdges16x16_SSE, DetectEdges16x16_SSE2, DetectEdges16x16_SSE3};
