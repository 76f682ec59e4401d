#pragma once
#include "dispatch/DispatchStub.h"
#include "dispatch/PrimTypes.h"

#include <cstdint>

using InterpolateEntrySignature = PrimStatus(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                             int32_t dx, int32_t dy, int32_t width, int32_t height);
using InterpolateBorderEntrySignature = PrimStatus(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                                   int32_t dstStep, int32_t dx, int32_t dy, int32_t edgeOffsetRows,
                                                   int32_t width, int32_t height);
using AverageBlocksEntrySignature = PrimStatus(const uint8_t* a, const uint8_t* b, uint8_t* dst, uint32_t width,
                                               uint32_t height, int32_t step);
using AverageBlockPairEntrySignature = PrimStatus(const uint8_t* a, const uint8_t* b, int32_t srcStep, uint8_t* dst,
                                                  int32_t dstStep, uint32_t width, uint32_t height);
// The prediction copy holds 0..255 in the 16-bit coefficient type of the
// residual, so both buffers share one element type.
using ComputeMcResidual8x8EntrySignature = PrimStatus(const uint8_t* src, int32_t srcStep, const uint8_t* ref,
                                                      int32_t refStep, int16_t* residual, int32_t residualStep,
                                                      int16_t* predCopy, int32_t predCopyStep, HalfSampleMode mode,
                                                      int32_t rounding);

PRIM_OPERATION(InterpolateLuma, InterpolateEntrySignature*);
// The three half-sample planes of a luma area of `rows` rows of `width`
// samples (width a multiple of 16, rows of 8): for each sample, the six-tap
// half sample to its right (horizontal), the one below it (vertical) and the
// centre one between the four, from the unrounded intermediates, each plane
// with the source's row step. Reads 2 samples before and 3 after the area
// in both directions; the planes overlap neither the source nor each other.
// Interpolating a block then means averaging two of the planes (or the
// source) at most.
using InterpolateHalfPlanesEntrySignature = PrimStatus(const uint8_t* src, int32_t step, uint8_t* horizontal,
                                                       uint8_t* vertical, uint8_t* centre, int32_t width,
                                                       int32_t rows);
PRIM_OPERATION(InterpolateHalfPlanes, InterpolateHalfPlanesEntrySignature*);
PRIM_OPERATION(InterpolateChroma, InterpolateEntrySignature*);  // the SSE3 slot holds the SSE2 entry
// The same block of both chroma planes with one vector: src[0], src[1] (Cb,
// Cr) with one row step into dst[0], dst[1] with another; the arguments of
// InterpolateChroma, checked once. The SSE3 slot holds the SSE2 entry.
using InterpolateChromaPlanesEntrySignature = PrimStatus(const uint8_t* const* src, int32_t srcStep,
                                                         uint8_t* const* dst, int32_t dstStep, int32_t dx, int32_t dy,
                                                         int32_t width, int32_t height);
PRIM_OPERATION(InterpolateChromaPlanes, InterpolateChromaPlanesEntrySignature*);
// The same for the 8x8 blocks of a macroblock that moves as one block, into
// its chroma prediction: Cb in the first 8 rows of dst, Cr in the next 8
// (row step 16). Its own entry: the size and the layout are known, so the
// entry checks and places less. The SSE3 slot holds the SSE2 entry.
using InterpolateChromaPlanes8x8EntrySignature = PrimStatus(const uint8_t* cb, const uint8_t* cr, int32_t srcStep,
                                                            uint8_t* dst, int32_t dx, int32_t dy);
PRIM_OPERATION(InterpolateChromaPlanes8x8, InterpolateChromaPlanes8x8EntrySignature*);
inline PrimStatus CheckInterpolateChromaPlanes8x8Args(const uint8_t* cb, const uint8_t* cr, int32_t srcStep,
                                                      const uint8_t* dst, int32_t dx, int32_t dy) {
    if (!cb || !cr || !dst) return PRIM_ERR_NULL_POINTER;
    if (srcStep < 8) return PRIM_ERR_STEP;
    // Outside 0 .. 7 (negative ones too) some bit above the three is set.
    if (((dx | dy) & ~7) != 0) return PRIM_ERR_SUBPEL_OFFSET;
    return PRIM_OK;
}
// A bi-predicted block of both chroma planes: the blocks of two reads, each
// as InterpolateChromaPlanes makes it (src[0], src[1] at fractions[0],
// fractions[1]; src[2], src[3] at fractions[2], fractions[3]; one row step
// for all four), averaged with rounding, (p0 + p1 + 1) >> 1, into dst[0],
// dst[1]: neither read's block is stored on its own. The checks of
// InterpolateChroma for each read. The SSE3 slot holds the SSE2 entry.
using InterpolateChromaPlanesAveragedEntrySignature = PrimStatus(const uint8_t* const* src, int32_t srcStep,
                                                                 uint8_t* const* dst, int32_t dstStep,
                                                                 const int32_t* fractions, int32_t width,
                                                                 int32_t height);
PRIM_OPERATION(InterpolateChromaPlanesAveraged, InterpolateChromaPlanesAveragedEntrySignature*);
// Blocks whose reference rows reach beyond the picture's top or bottom row:
// the rows beyond the edge repeat the edge row. edgeOffsetRows counts the
// block's rows beyond the edge (0 or less when the block lies inside).
PRIM_OPERATION(InterpolateLumaTopBorder, InterpolateBorderEntrySignature*);
PRIM_OPERATION(InterpolateLumaBottomBorder, InterpolateBorderEntrySignature*);
PRIM_OPERATION(InterpolateChromaTopBorder, InterpolateBorderEntrySignature*);
PRIM_OPERATION(InterpolateChromaBottomBorder, InterpolateBorderEntrySignature*);
// One row step for all three blocks.
PRIM_OPERATION(AverageBlocks, AverageBlocksEntrySignature*);
// The rounding average of two blocks that share a row step (two blocks of
// the half-sample planes, say) into a block with a row step of its own;
// the sizes AverageBlocks takes.
PRIM_OPERATION(AverageBlockPair, AverageBlockPairEntrySignature*);
// The rounding average of the rounding averages of two pairs of blocks,
// (((a0 + b0 + 1) >> 1) + ((a1 + b1 + 1) >> 1) + 1) >> 1, with blocks =
// {a0, b0, a1, b1} sharing a row step, into a block with a row step of its
// own: a bi-prediction of two quarter-sample reads in place (a == b for a
// full or half position). Widths and heights 4, 8 or 16.
using AverageBlockPairsEntrySignature = PrimStatus(const uint8_t* const* blocks, int32_t srcStep, uint8_t* dst,
                                                   int32_t dstStep, uint32_t width, uint32_t height);
PRIM_OPERATION(AverageBlockPairs, AverageBlockPairsEntrySignature*);
inline PrimStatus CheckAverageBlockPairsArgs(const uint8_t* const* blocks, const uint8_t* dst, uint32_t width,
                                             uint32_t height) {
    if (!blocks || !blocks[0] || !blocks[1] || !blocks[2] || !blocks[3] || !dst) return PRIM_ERR_NULL_POINTER;
    const auto size = [](uint32_t n) { return n == 4 || n == 8 || n == 16; };
    return size(width) && size(height) ? PRIM_OK : PRIM_ERR_SIZE;
}
// The SAD of a width x height block against that average (the blocks and the
// source each with a row step of their own), which is never formed: the
// cost of such a bi-prediction.
using ComputeSadAverageBlockPairsEntrySignature = PrimStatus(const uint8_t* src, int32_t srcStep,
                                                             const uint8_t* const* blocks, int32_t refStep,
                                                             uint32_t width, uint32_t height, uint32_t* sad);
PRIM_OPERATION(ComputeSadAverageBlockPairs, ComputeSadAverageBlockPairsEntrySignature*);
inline PrimStatus CheckSadAverageBlockPairsArgs(const uint8_t* src, const uint8_t* const* blocks, uint32_t width,
                                                uint32_t height, const uint32_t* sad) {
    return !src || !sad ? PRIM_ERR_NULL_POINTER : CheckAverageBlockPairsArgs(blocks, src, width, height);
}
// residualStep and predCopyStep are byte distances; predCopy may be null.
PRIM_OPERATION(ComputeMcResidual8x8, ComputeMcResidual8x8EntrySignature*);

#define MC_DECLARE_SLOT_ENTRIES(Op, Signature) \
    Signature Op##_Generic;                    \
    Signature Op##_SSE;                        \
    Signature Op##_SSE2;                       \
    Signature Op##_SSE3
MC_DECLARE_SLOT_ENTRIES(InterpolateLuma, InterpolateEntrySignature);
MC_DECLARE_SLOT_ENTRIES(InterpolateHalfPlanes, InterpolateHalfPlanesEntrySignature);
MC_DECLARE_SLOT_ENTRIES(InterpolateLumaTopBorder, InterpolateBorderEntrySignature);
MC_DECLARE_SLOT_ENTRIES(InterpolateLumaBottomBorder, InterpolateBorderEntrySignature);
MC_DECLARE_SLOT_ENTRIES(InterpolateChromaTopBorder, InterpolateBorderEntrySignature);
MC_DECLARE_SLOT_ENTRIES(InterpolateChromaBottomBorder, InterpolateBorderEntrySignature);
MC_DECLARE_SLOT_ENTRIES(AverageBlocks, AverageBlocksEntrySignature);
MC_DECLARE_SLOT_ENTRIES(AverageBlockPair, AverageBlockPairEntrySignature);
MC_DECLARE_SLOT_ENTRIES(AverageBlockPairs, AverageBlockPairsEntrySignature);
MC_DECLARE_SLOT_ENTRIES(ComputeSadAverageBlockPairs, ComputeSadAverageBlockPairsEntrySignature);
MC_DECLARE_SLOT_ENTRIES(ComputeMcResidual8x8, ComputeMcResidual8x8EntrySignature);
#undef MC_DECLARE_SLOT_ENTRIES
InterpolateEntrySignature InterpolateChroma_Generic;
InterpolateEntrySignature InterpolateChroma_SSE;
InterpolateEntrySignature InterpolateChroma_SSE2;
InterpolateChromaPlanesEntrySignature InterpolateChromaPlanes_Generic;
InterpolateChromaPlanesEntrySignature InterpolateChromaPlanes_SSE;
InterpolateChromaPlanesEntrySignature InterpolateChromaPlanes_SSE2;
InterpolateChromaPlanes8x8EntrySignature InterpolateChromaPlanes8x8_Generic;
InterpolateChromaPlanes8x8EntrySignature InterpolateChromaPlanes8x8_SSE;
InterpolateChromaPlanes8x8EntrySignature InterpolateChromaPlanes8x8_SSE2;
InterpolateChromaPlanesAveragedEntrySignature InterpolateChromaPlanesAveraged_Generic;
InterpolateChromaPlanesAveragedEntrySignature InterpolateChromaPlanesAveraged_SSE;
InterpolateChromaPlanesAveragedEntrySignature InterpolateChromaPlanesAveraged_SSE2;

// The eight arguments of an interpolation entry, as the SSE2 kernels take them.
struct LumaInterpKernelArgs {
    const uint8_t* src;
    int32_t srcStep;
    uint8_t* dst;
    int32_t dstStep;
    int32_t dx;
    int32_t dy;
    int32_t width;
    int32_t height;
};
static_assert(sizeof(void*) != 4 || sizeof(LumaInterpKernelArgs) == 32, "eight 32-bit fields");

using LumaInterpKernelGeneric = void (*)(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep,
                                         int32_t width, int32_t height);
using InterpKernelSse2 = void (*)(const LumaInterpKernelArgs* args, int32_t height);
extern const LumaInterpKernelGeneric LumaInterpKernels_Generic[16];
// dx * 16 + dy * 4 + width / 8; every fourth cell is null.
extern const InterpKernelSse2 LumaInterpKernels_SSE2[64];
// width / 4; the cells of width 12 and 16 are null.
extern const InterpKernelSse2 ChromaInterpWidthTable_SSE2[5];
extern const InterpKernelSse2 ChromaInterpKernelsW2_SSE2[8];
extern const InterpKernelSse2 ChromaInterpKernelsW4_SSE2[8];
extern const InterpKernelSse2 ChromaInterpKernelsW8_SSE2[8];

// The argument checks of the interpolation entries, in their order.
PrimStatus CheckInterpolateLumaArgs(const void* src, int32_t srcStep, const void* dst, int32_t dstStep, int32_t dx,
                                    int32_t dy, int32_t width, int32_t height);
// Inline: every chroma block of the motion compensation passes through it.
inline PrimStatus CheckInterpolateChromaArgs(const void* src, int32_t srcStep, const void* dst, int32_t dstStep,
                                             int32_t dx, int32_t dy, int32_t width, int32_t height) {
    if (!src || !dst) return PRIM_ERR_NULL_POINTER;
    if (srcStep < 8 || dstStep < 8) return PRIM_ERR_STEP;  // 8 whatever the width
    if (dx < 0 || dx > 7 || dy < 0 || dy > 7) return PRIM_ERR_SUBPEL_OFFSET;
    if (height != 2 && height != 4 && height != 8 && height != 16) return PRIM_ERR_SIZE;
    if (width != 2 && width != 4 && width != 8 && width != 16) return PRIM_ERR_SIZE;
    return PRIM_OK;
}
inline PrimStatus CheckInterpolateChromaPlanesArgs(const uint8_t* const* src, int32_t srcStep, uint8_t* const* dst,
                                                   int32_t dstStep, int32_t dx, int32_t dy, int32_t width,
                                                   int32_t height) {
    if (!src || !dst || !src[1] || !dst[1]) return PRIM_ERR_NULL_POINTER;
    return CheckInterpolateChromaArgs(src[0], srcStep, dst[0], dstStep, dx, dy, width, height);
}
// The checks of InterpolateChroma for both reads at once (each kind of
// error before the next), a branch a kind.
inline PrimStatus CheckInterpolateChromaPlanesAveragedArgs(const uint8_t* const* src, int32_t srcStep,
                                                           uint8_t* const* dst, int32_t dstStep,
                                                           const int32_t* fractions, int32_t width, int32_t height) {
    if (!src || !dst || !fractions || !src[0] || !src[1] || !src[2] || !src[3] || !dst[0] || !dst[1])
        return PRIM_ERR_NULL_POINTER;
    if (srcStep < 8 || dstStep < 8) return PRIM_ERR_STEP;
    // Outside 0 .. 7 (negative ones too) some bit above the three is set.
    if (((fractions[0] | fractions[1] | fractions[2] | fractions[3]) & ~7) != 0) return PRIM_ERR_SUBPEL_OFFSET;
    // 2, 4, 8 or 16 each.
    constexpr uint32_t kSizes = (1u << 2) | (1u << 4) | (1u << 8) | (1u << 16);
    const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
    if ((w | h) >= 32 || ((kSizes >> w) & (kSizes >> h) & 1u) == 0) return PRIM_ERR_SIZE;
    return PRIM_OK;
}
PrimStatus CheckInterpolateHalfPlanesArgs(const void* src, int32_t step, const void* horizontal,
                                          const void* vertical, const void* centre, int32_t width, int32_t rows);
// The chroma block by the bilinear formula; every slot's fallback for the
// sizes its kernels do not serve.
void InterpolateChromaBlock_Generic(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t dx,
                                    int32_t dy, int32_t width, int32_t height);
// True when the SSE2 chroma kernels serve this accepted size.
bool ChromaSizeServed_SSE2(int32_t dx, int32_t dy, int32_t width, int32_t height);

void InterpolateChromaKernel_SSE(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t width,
                                 int32_t height, int32_t dx, int32_t dy);

// Bi-prediction averaging kernels of the SIMD slots.
struct AverageBlocksKernelArgs {
    const uint8_t* a;
    const uint8_t* b;
    uint8_t* dst;
    uint32_t width;
    uint32_t height;
    int32_t aStep;
    int32_t bStep;
    int32_t dstStep;
};
using AverageBlocksKernel = void (*)(const AverageBlocksKernelArgs* args);
extern const AverageBlocksKernel AverageBlocksSizeKernels[25];
void AverageBlocksKernel_SSE(const AverageBlocksKernelArgs* args);
void AverageBlocksKernel_SSE2(const AverageBlocksKernelArgs* args);
void AverageBlocksKernel_SSE3(const AverageBlocksKernelArgs* args);

// Motion-compensated residual kernels: 16 uni-directional cells by mode and
// 16 bi-directional cells by mode pair, one table per block size.
using McResidualUniKernel = void (*)(const uint8_t* ref, int32_t refStep, const uint8_t* src, int32_t srcStep,
                                     int16_t* residual, int32_t residualStep, int16_t* predCopy,
                                     int32_t predCopyStep, int32_t rounding);
using McResidualBiKernel = void (*)(const uint8_t* ref1, int32_t ref1Step, const uint8_t* ref2, int32_t ref2Step,
                                    const uint8_t* src, int32_t srcStep, int16_t* residual, int32_t residualStep,
                                    int32_t rounding);
struct McResidualKernelTable {
    McResidualUniKernel uni[16];  // cell (mode & 12) + copy
    McResidualBiKernel bi[16];    // cell 16 + (m1 >> 2) + (m2 & 12), less 16
};
extern const McResidualKernelTable McResidualKernels16x16;
extern const McResidualKernelTable McResidualKernels16x8;
extern const McResidualKernelTable McResidualKernels8x16;
extern const McResidualKernelTable McResidualKernels8x8;
extern const McResidualKernelTable McResidualKernels8x4;

// Weighted bi-prediction (explicit and implicit forms), SSE2 kernel set.
// One calling form for every cell; the size kernels ignore width and height.
struct WeightedBiPredParams {
    int32_t logWD;   // explicit form only
    int32_t w1, w2;
    int32_t offset;  // explicit form only, already combined
};
using WeightedBiPredKernel = void (*)(const uint8_t* s1, const uint8_t* s2, uint8_t* dst, int32_t srcStep,
                                      int32_t dstStep, const WeightedBiPredParams* params, int32_t width,
                                      int32_t height);
// form * 16 + log2(width / 2) * 4 + log2(height / 2); form 0 explicit, 1 implicit.
extern const WeightedBiPredKernel WeightedBiPredKernels_SSE2[32];
