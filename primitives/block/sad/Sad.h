#pragma once
#include "dispatch/DispatchStub.h"
#include "dispatch/PrimTypes.h"

// Block SAD costs and the 16x16 edge test. out: one uint32_t SAD
// (16x16, 8x8, 4x4), four uint16_t (split 8x8) or sixteen uint16_t (split 4x4).
// mode (HalfSampleMode) is read by ComputeSad16x16 and ComputeSad8x8 only:
// cell mode / 4 of the slot's mode kernel table; a mode of 16 or more lies
// outside the table and gives PRIM_ERR_OUT_OF_RANGE in every slot, with
// nothing written.
PRIM_OPERATION(ComputeSad16x16, PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* ref,
                                               int32_t refStep, uint32_t* out, uint32_t mode));
PRIM_OPERATION(ComputeSad8x8, PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* ref,
                                             int32_t refStep, uint32_t* out, uint32_t mode));
PRIM_OPERATION(ComputeSad4x4, PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* ref,
                                             int32_t refStep, uint32_t* out, uint32_t mode));
PRIM_OPERATION(ComputeSadSplit8x8, PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* ref,
                                                  int32_t refStep, uint16_t* out, uint32_t mode));
PRIM_OPERATION(ComputeSadSplit4x4, PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* ref,
                                                  int32_t refStep, uint16_t* out, uint32_t mode));
// The four SADs of ComputeSadSplit8x8 when their sum is below bound, else
// 0xFFFF in all four. A search that keeps only a point cheaper than its best
// so far passes what the point may cost at most: the SIMD slots stop reading
// rows once the partial sum reaches it.
PRIM_OPERATION(ComputeSadSplit8x8Bounded, PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* ref,
                                                         int32_t refStep, uint16_t* out, uint32_t bound));
// One step of a pattern search: `count` reference blocks at ref + offsets[i]
// (bytes; the source and the references share the row step), each with a
// cost of its own (its vector and reference costs) besides its split 8x8
// SADs, tried in order. Block i is taken when costs[i] plus its four SADs
// stays below choice->beat, which then becomes that total. On return
// choice->index is the last block taken (-1 for none) and choice->sad8x8
// its four SADs (unwritten when none). The SIMD slots stop reading a block
// once its partial sums reach what it may cost, as ComputeSadSplit8x8Bounded
// does, and skip one whose own cost reaches the beat. Null pointers (offsets
// and costs may be null when count is 0) give -8, a negative count -6;
// nothing is written then.
struct SadSplitChoice {
    uint32_t beat;
    int32_t index;
    uint16_t sad8x8[4];
};
PRIM_OPERATION(FindCheapestSadSplit8x8, PrimStatus (*)(const uint8_t* src, int32_t step, const uint8_t* ref,
                                                       const int32_t* offsets, const uint32_t* costs, int32_t count,
                                                       SadSplitChoice* choice));
// The same step without the argument checks, for a caller that passes a
// count above 0 and no null pointers (the motion search, once per step):
// each slot's entry is its checks and then its kernel.
using FindCheapestSadSplit8x8KernelEntry = void (*)(const uint8_t* src, int32_t step, const uint8_t* ref,
                                                    const int32_t* offsets, const uint32_t* costs, int32_t count,
                                                    SadSplitChoice* choice);
extern const FindCheapestSadSplit8x8KernelEntry FindCheapestSadSplit8x8KernelSlotTable[kCpuSlotCount];

// --- Whole pattern steps: the visited test, the vector costs and the SADs ----
// The points of the search patterns, as offsets from the centre in steps.
constexpr int32_t kSadCrossPattern[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
constexpr int32_t kSadSquarePattern[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
constexpr int32_t kSadDiamondPattern[8][2] = {{-1, -1}, {0, -2}, {1, -1}, {-2, 0}, {2, 0}, {-1, 1}, {0, 2}, {1, 1}};
enum SadPattern : int {
    kSadPatternCross,
    kSadPatternSquare,
    kSadPatternDiamond,
    kSadPatternDiamondThenCross,  // the diamond's steps, then one of the cross (see below)
    kSadPatternCount
};
// The steps of a pattern search from one centre. In pattern order, each
// point (the centre + scale x its offset) not yet visited is marked in the
// map, costed by its vector's code lengths, costRow[lengthsX[4 * scale * dx]
// + lengthsY[4 * scale * dy]], and tried as FindCheapestSadSplit8x8 tries a
// block against `beat`; a point whose byte in the map is at or below `mark`
// counts as visited (the search's map holds 0 outside its window, so that the
// points there are passed over unread). When a step takes a point (the last
// one taken, whose total is then the beat), the search moves there and the
// next step starts from it at the same scale, until `moves` points were moved
// to. When a step takes none, it is tried again at half the scale (rounded
// down), until a step of scale 1 took none, as the search's descent halves
// its step. On return `moves` is the number of points moved to
// (path[0..moves) holds them in order) and `scale` the scale of the last step
// tried; when the path is full, centre, centreMark, the length pointers and
// `beat` (the total of its last point) follow it, so that a second call goes
// on from there (else they are unchanged). Without checks, for the motion
// search (one call in place of its own loop over the steps, the points and
// FindCheapestSadSplit8x8's): the caller passes valid pointers, `moves` of at
// least 1, a step whose points stay inside the map, and a map whose bytes
// above `mark` lie at points inside the reference and the length table.
// kSadPatternDiamondThenCross: the diamond's steps, and when they end
// before the path is full (a step of scale 1 took none), one step of the
// cross at scale 1 from the last point, whose move (if it takes a point)
// takes the path's next place; `scale` is then 0 on return, the other fields
// unchanged. The diamond search ends so: one call instead of a second one
// for its cross step.
struct SadPatternMove {
    int32_t dx, dy;        // from the centre before the move, in points (the pattern's offset x the scale)
    uint32_t beat;         // the point's total
    uint16_t sad8x8[4];    // its split SADs
};
struct SadPatternStep {
    const uint8_t* src;       // the source block, 16 rows of 16 bytes one after another, 16-byte aligned
    const uint8_t* centre;    // the reference block of the centre
    int32_t step;             // of the references' rows
    int32_t scale;            // in: of the first step tried; out: of the last
    uint8_t* centreMark;      // the centre's byte in the map of marks, rows markStep apart
    int32_t markStep;
    const uint8_t* lengthsX;  // the code lengths at the centre's vector differences
    const uint8_t* lengthsY;
    const uint16_t* costRow;  // the cost of a sum of lengths
    uint8_t mark;             // the byte of a point visited in this search
    uint32_t beat;            // what a point's total must stay below
    int32_t moves;            // in: the most points to move to; out: the points moved to
    SadPatternMove* path;     // room for `moves` points
};
using FindCheapestSadOnPatternKernel = void (*)(SadPatternStep* step);
extern const FindCheapestSadOnPatternKernel FindCheapestSadOnPatternSlotTable[kCpuSlotCount][kSadPatternCount];
// The full-sample 16x16 SAD (ComputeSad16x16 of mode 0) of a block and the
// source when both share one row step, without the checks, for a caller that
// passes no null pointers: the motion search's candidates, which through the
// entry spent a third of their instructions on the dispatch and the tests.
// Its four 8x8 SADs (ComputeSadSplit8x8's) go to quarters: the search's
// first point is most often the best candidate, whose split it then has.
using Sad16x16SharedStepKernel = uint32_t (*)(const uint8_t* src, int32_t step, const uint8_t* ref,
                                              uint16_t* quarters);
extern const Sad16x16SharedStepKernel Sad16x16SharedStepKernelSlotTable[kCpuSlotCount];
// The SAD of a width x height block (widths and heights 4, 8 or 16) against
// the rounding average of two references, (A + B + 1) >> 1, both advanced by
// refStep: a quarter-sample prediction from the half-sample planes of a
// reference (A == B for a full or half position). -8 for a null pointer, -6
// for another size; nothing is written then.
PRIM_OPERATION(ComputeSadAverage, PrimStatus (*)(const uint8_t* src, int32_t srcStep, const uint8_t* a,
                                                 const uint8_t* b, int32_t refStep, int32_t width, int32_t height,
                                                 uint32_t* sad));
inline bool SadAverageSize(int32_t n) { return n == 4 || n == 8 || n == 16; }
// Reads S(y, x) for y, x = 0..15 only (threshold at most 126 by contract).
PRIM_OPERATION(DetectEdges16x16, PrimStatus (*)(const uint8_t* src, int32_t step, uint8_t threshold,
                                                uint8_t limit, uint8_t* result));

// --- Mode kernel tables: cells HALF_SAMPLE_FULL, _V, _H, _HV ---------------
using SadModeKernel = void (*)(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                               uint32_t* out);
constexpr uint32_t kSadModeCells = 4;
// The cell of a mode, or false when the mode lies beyond the table.
inline bool SadModeCell(uint32_t mode, uint32_t* cell) {
    *cell = mode / 4;
    return *cell < kSadModeCells;
}

#define PRIM_DECLARE_SAD_SLOT(Slot)                                                                        \
    extern const SadModeKernel Sad16x16ModeKernels_##Slot[kSadModeCells];                                  \
    extern const SadModeKernel Sad8x8ModeKernels_##Slot[kSadModeCells];                                    \
    void ComputeSad16x16FullKernel_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, uint32_t*);    \
    void ComputeSad16x16HalfVKernel_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, uint32_t*);   \
    void ComputeSad16x16HalfHKernel_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, uint32_t*);   \
    void ComputeSad16x16HalfHVKernel_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, uint32_t*);  \
    void ComputeSad8x8FullKernel_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, uint32_t*);      \
    void ComputeSad8x8HalfVKernel_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, uint32_t*);     \
    void ComputeSad8x8HalfHKernel_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, uint32_t*);     \
    void ComputeSad8x8HalfHVKernel_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, uint32_t*);    \
    PrimStatus ComputeSad16x16_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, uint32_t*, uint32_t); \
    PrimStatus ComputeSad8x8_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, uint32_t*, uint32_t);   \
    PrimStatus ComputeSad4x4_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, uint32_t*, uint32_t);   \
    PrimStatus ComputeSadSplit8x8_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, uint16_t*, uint32_t); \
    PrimStatus ComputeSadSplit4x4_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, uint16_t*, uint32_t); \
    PrimStatus ComputeSadSplit8x8Bounded_##Slot(const uint8_t*, int32_t, const uint8_t*, int32_t, uint16_t*,   \
                                                uint32_t);                                                     \
    PrimStatus ComputeSadAverage_##Slot(const uint8_t*, int32_t, const uint8_t*, const uint8_t*, int32_t,      \
                                        int32_t, int32_t, uint32_t*);                                          \
    PrimStatus FindCheapestSadSplit8x8_##Slot(const uint8_t*, int32_t, const uint8_t*, const int32_t*,         \
                                              const uint32_t*, int32_t, SadSplitChoice*);                      \
    void FindCheapestSadSplit8x8Kernel_##Slot(const uint8_t*, int32_t, const uint8_t*, const int32_t*,         \
                                              const uint32_t*, int32_t, SadSplitChoice*);                      \
    uint32_t ComputeSad16x16SharedStepKernel_##Slot(const uint8_t*, int32_t, const uint8_t*, uint16_t*);                  \
    void FindCheapestSadOnCross_##Slot(SadPatternStep*);                                                         \
    void FindCheapestSadOnSquare_##Slot(SadPatternStep*);                                                        \
    void FindCheapestSadOnDiamond_##Slot(SadPatternStep*);                                                       \
    void FindCheapestSadOnDiamondThenCross_##Slot(SadPatternStep*);                                              \
    PrimStatus DetectEdges16x16_##Slot(const uint8_t*, int32_t, uint8_t, uint8_t, uint8_t*)

PRIM_DECLARE_SAD_SLOT(Generic);
PRIM_DECLARE_SAD_SLOT(SSE);
PRIM_DECLARE_SAD_SLOT(SSE2);
PRIM_DECLARE_SAD_SLOT(SSE3);

// The argument checks of FindCheapestSadSplit8x8, the same in every slot.
inline PrimStatus CheckFindCheapestArguments(const uint8_t* src, const uint8_t* ref, const int32_t* offsets,
                                             const uint32_t* costs, int32_t count, const SadSplitChoice* choice) {
    if (!src || !ref || !choice || (count > 0 && (!offsets || !costs))) return PRIM_ERR_NULL_POINTER;
    return count < 0 ? PRIM_ERR_SIZE : PRIM_OK;
}

// Kernels of the SIMD slots (no checks).
uint32_t ComputeSad4x4Kernel_SSE(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep);
uint32_t ComputeSad4x4Kernel_SSE2(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep);
uint32_t ComputeSad4x4Kernel_SSE3(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep);
void ComputeSadSplit8x8Kernel_SSE2(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                   uint16_t* out);
void ComputeSadSplit8x8Kernel_SSE3(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                   uint16_t* out);
// The split 8x8 SADs against a bound (see ComputeSadSplit8x8Bounded).
void ComputeSadSplit8x8BoundedKernel_SSE2(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                          uint16_t* out, uint32_t bound);
void ComputeSadSplit8x8BoundedKernel_SSE3(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                          uint16_t* out, uint32_t bound);
// The bound applied to four complete SADs: they stay when their sum is below
// it, else all four become 0xFFFF.
inline void ApplySadBound(uint16_t* out, uint32_t bound) {
    if (static_cast<uint32_t>(out[0]) + out[1] + out[2] + out[3] >= bound) out[0] = out[1] = out[2] = out[3] = 0xFFFF;
}
// Sixteen full-sample 4x4 SADs of a 16x16 block, raster order.
void ComputeSadSplit4x4Kernel_SSE2(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                   uint16_t* out);
void ComputeSadSplit4x4Kernel_SSE3(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                   uint16_t* out);
// Return 1 when more than limit samples count, else 0.
uint8_t DetectEdges16x16Kernel_SSE(const uint8_t* src, int32_t step, uint8_t threshold, uint8_t limit);
uint8_t DetectEdges16x16Kernel_SSE2(const uint8_t* src, int32_t step, uint8_t threshold, uint8_t limit);
uint8_t DetectEdges16x16Kernel_SSE3(const uint8_t* src, int32_t step, uint8_t threshold, uint8_t limit);
