#pragma once
// The motion engine of inter macroblocks: vector prediction, partition
// costs, the integer search, sub-sample refinement, the P decision and
// motion compensation.
#include "mb/MbEngine.h"
#include "mb/MotionCostTables.h"
#include "mc/SubSampleTree.h"
#include "sequence/PlaneBorder.h"

#include <cstddef>
#include <cstdint>

namespace SWE {

// The 41 partitions of a macroblock (8x8 quadrant q: 0 top-left, 1 top-right,
// 2 bottom-left, 3 bottom-right):
//   0..15  4x4 block 4q + s (s inside the quadrant, z-order)
//   16 + 2q, 17 + 2q  4x8 left, right half of quadrant q
//   24 + 2q, 25 + 2q  8x4 top, bottom half of quadrant q
//   32 + q  8x8 quadrant q
//   36, 37  8x16 left, right; 38, 39  16x8 top, bottom; 40  16x16
enum PartitionIndex : int {
  kPart4x4 = 0,
  kPart4x8 = 16,
  kPart8x4 = 24,
  kPart8x8 = 32,
  kPart8x16 = 36,
  kPart16x8 = 38,
  kPart16x16 = 40,
  kPartitionCount = 41,
};

// Marks a partition without a result.
constexpr uint32_t kNoResultCost = 0x3FFFFFF;

// The best search result of one partition for one list.
struct PartitionResult {
  uint32_t cost;
  int8_t refIdx;
  MotionVector mv;      // quarter samples
  MotionVector mvPred;  // the predictor its vector cost was counted against
};
using PartitionResults = PartitionResult[kPartitionCount];

// Marks the partitions from 8x8 up as without a result, and those below
// 8x8 too when subPartitions: only the search down to 4x4 (level 2) writes
// them, and only its decisions read them.
void ResetPartitionResults(PartitionResults& results, bool subPartitions);

// results[i] for first <= i < end takes {costs[i], refIdx, (4x, 4y), preds[i]}
// when costs[i] is strictly smaller.
void UpdatePartitionResults(int first, int end, PartitionResult* results, const uint16_t* costs, int8_t refIdx,
                            const MotionVector* preds, int32_t x, int32_t y);

// The reference block of a vector: offset (floor) and quarter fractions.
inline void SplitMotionVector(MotionVector mv, int32_t step, int32_t* offset, int32_t* fx, int32_t* fy) {
  *offset = (mv.x >> 2) + (mv.y >> 2) * step;
  *fx = mv.x & 3;
  *fy = mv.y & 3;
}
// The upper limit of a vector component.
inline int16_t LimitMotionComponent(int32_t limit, int16_t component) {
  return component > limit ? static_cast<int16_t>(limit) : component;
}
// A vector limited so that the 16x16 block it displaces starts at most 17
// samples before and one sample after the picture (quarter samples). Inline:
// the search's candidates and the bi-prediction cost limit vectors per
// macroblock.
inline MotionVector LimitToPictureMargin(const MbEngineState& enc, const SliceMbState& slice, MotionVector v) {
  const int32_t mbX = slice.cur.mbX, top = MbLumaTop(enc, slice);
  v.x = LimitMotionComponent(4 * (16 * enc.widthMbs - 16 * mbX) + 4, v.x);
  if (v.x < 4 * (-17 - 16 * mbX)) v.x = static_cast<int16_t>(4 * (-17 - 16 * mbX));
  v.y = LimitMotionComponent(4 * (PictureLumaRows(enc, slice) - top) + 4, v.y);
  if (v.y < 4 * (-17 - top)) v.y = static_cast<int16_t>(4 * (-17 - top));
  return v;
}

// --- Vector prediction -------------------------------------------------------
// The predictor of the partition at raster 4x4 block b, w x h blocks, of list
// X: the current reference index is refIdxLX[b]. mvd = mvLX[b] - predictor;
// stored in mvdLX[b] when storeMvd.
void PredictMotionVector(MbEngineState& enc, SliceMbState& slice, int b, int list, int w, int h, MotionVector* mvp,
                         MotionVector* mvd, bool storeMvd);
// PredictMotionVector's predictor of the 16x16 block of list X.
MotionVector PredictMotionVector16x16(MbEngineState& enc, SliceMbState& slice, int list);
// A neighbouring block's reference index and vector in one list, in the
// current macroblock's units; one outside the picture or slice has index
// kAbsent (it matches no reference) and a zero vector.
struct NeighbourMotion {
  static constexpr int32_t kAbsent = -2;
  int32_t refIdx;
  MotionVector mv;
  bool available() const { return refIdx != kAbsent; }
};
// The blocks of the neighbouring macroblocks that the predictors of the
// search and of the 8x8 quadrants read, in one list. They do not change
// while a macroblock is analysed, so they are read once for it.
struct MbMotionNeighbours {
  NeighbourMotion left0, left2;       // left of raster blocks 0 and 8
  NeighbourMotion top0, top1, top2;   // above raster blocks 0, 1, 2
  NeighbourMotion topRight, topLeft;  // above-right of block 3, above-left of block 0
  NeighbourMotion leftOf8;            // above-left of raster block 8
};
void ReadMotionNeighbours(MbEngineState& enc, SliceMbState& slice, int list, MbMotionNeighbours* out);
// The predictor of the partition of w x h blocks at raster block 0 (whose
// neighbours all lie outside the macroblock) on reference r, from the
// neighbours read once, as PredictMotionVector gives it in frame and field
// pictures (not in MBAFF frames).
MotionVector PredictMotionVectorOfFirstPartition(const MbMotionNeighbours& neighbours, int w, int h, int32_t r);
// The predictors the integer search counts vector costs against, for one
// list, as PredictMotionVector gives them from the macroblock's current
// reference indices and vectors: the 16x16 block, an 8x8 quadrant (each as
// the first), the 16x8 and 8x16 halves, and a 4x4 block (each as the first).
// partitionSearchLevel 0 predicts only `whole`, 1 all but `block4x4`; the
// rest stay (0, 0).
struct SearchPredictors {
  MotionVector whole;
  MotionVector quadrant;
  MotionVector halves16x8[2];  // top, bottom
  MotionVector halves8x16[2];  // left, right
  MotionVector block4x4;
};
void PredictSearchMotionVectors(MbEngineState& enc, SliceMbState& slice, const MbMotionNeighbours& neighbours,
                                int list, SearchPredictors* out);
// The same, reading the neighbours itself.
void PredictSearchMotionVectors(MbEngineState& enc, SliceMbState& slice, int list, SearchPredictors* out);
// The same from the neighbours when every own block of the list but block 0
// holds index 0 and vector (0, 0) (as the analysis of a P or B macroblock
// sets them before its search; spatial direct may have set block 0's index):
// those blocks are not read.
void PredictSearchMotionVectorsOfFreshMb(MbEngineState& enc, SliceMbState& slice,
                                         const MbMotionNeighbours& neighbours, int list, SearchPredictors* out);
// The predictor of the second half of a list, the lower 16x8 (raster block
// 8) or the right 8x16 (block 2), over the macroblock's current reference
// indices and vectors of that list, as PredictMotionVector gives it in frame
// and field pictures (not in MBAFF frames); neighbours are the list's.
MotionVector PredictMotionVectorOfSecondHalf(MbEngineState& enc, SliceMbState& slice,
                                             const MbMotionNeighbours& neighbours, bool lower16x8, int list);
// The predictor of 8x8 quadrant q (1..3) of a list over the macroblock's
// current reference indices and vectors of that list (those of quadrant q
// written already), as PredictMotionVector gives it; neighbours are the
// list's.
MotionVector PredictQuadrantMotionVector(MbEngineState& enc, SliceMbState& slice, const MbMotionNeighbours& neighbours,
                                         int q, int list);
// The same predictors of quadrants 1..3 at once (out[q]; out[0] is left
// alone) when each quadrant is one 8x8 partition of list 0 with vector mv[q]
// and reference index ref[q], and the macroblock's own type is `type`: the
// quadrants are read from these, not from the macroblock's arrays. Frame and
// field pictures only (the own blocks get no MBAFF conversion).
void PredictQuadrantMotionVectors(const MbMotionNeighbours& neighbours, const MotionVector* mv, const int8_t* ref,
                                  uint8_t type, MotionVector* out);
// Writes mv (unless null) over the partition, then predicts it.
void StoreAndPredictMotionVector(const MotionVector* mv, MbEngineState& enc, SliceMbState& slice, int b, int list,
                                 int w, int h, MotionVector* mvp, MotionVector* mvd);
// Whether the current macroblock, as P 16x16 on reference 0, moves exactly
// with the P_Skip vector.
bool CheckPSkipMotion(MbEngineState& enc, SliceMbState& slice);
// A neighbour that makes the P_Skip vector (0, 0): absent, or on reference
// 0 without motion.
inline bool ZeroesPSkip(const NeighbourMotion& n) {
  return !n.available() || (n.refIdx == 0 && n.mv.x == 0 && n.mv.y == 0);
}
// Keeps the P_Skip test's neighbours for CheckPSkipMotion of the current
// macroblock: its list-0 neighbours and the 16x16 predictor on reference 0
// (the search's, made with every own index 0). Frame and field pictures.
inline void KeepPSkipNeighbours(SliceMbState& slice, const MbMotionNeighbours& n, MotionVector predictor) {
  slice.pSkipMbAddr = slice.cur.mbAddr;
  slice.pSkipZero = ZeroesPSkip(n.left0) || ZeroesPSkip(n.top0);
  slice.pSkipPredictor = predictor;
}

// --- Partition SADs and the integer search ----------------------------------
// The 41 SADs of the 16x16 block at ref against src, PartitionIndex order.
void ComputePartitionSads(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep, uint16_t* out);

// Searches reference refIdx of the list that the macroblock's type selects
// (9: list 1, else list 0) and merges the results; the predictors are those
// of that list (the same for every reference, so computed once per list).
void EstimateMotionForReference(PartitionResults& results, MbEngineState& enc, SliceMbState& slice, int refIdx,
                                bool bSlice, const SearchPredictors& predictors);
// The same, predicting the vectors itself.
void EstimateMotionForReference(PartitionResults& results, MbEngineState& enc, SliceMbState& slice, int refIdx,
                                bool bSlice);

// --- Refinement, decision, analysis ---------------------------------------------
// The two blocks whose rounding average is the prediction at quarter
// fraction (fx, fy) of the full sample `at` (a distance from g): among the
// full samples g and the half-sample planes (half[0] horizontal, [1]
// vertical, [2] centre, laid out like g with row step `step`), one sample
// to the right or one row below where the fraction lies past a half. A
// half or full position names one block twice.
struct QuarterSamplePair {
  const uint8_t* a;
  const uint8_t* b;
};
// Inline: every bi-predicted block's read passes through it.
inline QuarterSamplePair QuarterSamplePairOf(const uint8_t* g, const uint8_t* const* half, ptrdiff_t at,
                                             int32_t step, int fx, int fy) {
  const QuarterPairBlocks& p = kQuarterPairBlocks[fy * 4 + fx];
  // Shift 0 none, 1 one sample right, 2 one row down.
  const auto block = [&](uint8_t plane, uint8_t shift) {
    return (plane == 0 ? g : half[plane - 1]) + at + (shift & 1) + (shift >> 1) * static_cast<ptrdiff_t>(step);
  };
  return {block(p.planeA, p.shiftA), block(p.planeB, p.shiftB)};
}
// Refines mv of a width x height partition at pixelOffset inside the
// macroblock to quarter samples against mvPred; lowers cost when it finds a
// cheaper vector.
void RefineSubSampleMotion(MbEngineState& enc, SliceMbState& slice, const MbReference& ref, int width, int height,
                           int32_t pixelOffset, MotionVector* mv, MotionVector mvPred, uint32_t* cost);
// Chooses the partitioning of a P macroblock from the list-0 results;
// returns the cost of the chosen coding.
uint32_t DecidePMacroblock(MbEngineState& enc, SliceMbState& slice, PartitionResults& results,
                           const MbMotionNeighbours& neighbours);
// The inter half of the analysis of a P or B macroblock; returns its cost.
uint32_t AnalyzeInterMB(MbEngineState& enc, SliceMbState& slice);
// Fetches the half-sample plane lines the 16x16 refinement of the block at
// `block` of ref's luma plane (rows step apart, the picture's pitch) will
// read, in planes ref has (for a block other than the one the last
// refinement fetched ahead for, SliceBuffers::refinementAhead).
void PrefetchSubSampleTree(const MbReference& ref, const uint8_t* block, int32_t step);
// The SAD of a w x h partition of the source (row step `step`) against a
// prediction with row step 16 (16x16 down to 4x4; another size gives 0).
uint32_t PartitionSad(const uint8_t* src, int32_t step, const uint8_t* pred, int w, int h);

// --- Bi-prediction ------------------------------------------------------------
// The implicit weights (w0, w1) of a pair of references; (32, 32) where the
// standard falls back to the average.
void ImplicitBiWeights(const SliceMbState& slice, const MbReference& ref0, const MbReference& ref1, int32_t* w0,
                       int32_t* w1);
// dst = pred0 (mode 0), the weighted mean (w0 pred0 + w1 pred1 + 32) >> 6
// clipped to 0..255 (mode 2), or the rounding average (any other mode); all
// with row step 16.
void CombinePredictions(uint8_t* dst, int width, int height, int mode, const uint8_t* pred0, const uint8_t* pred1,
                        int32_t w1, int32_t w0);
// Both lists' predictions of a w x h luma block at (px, py) inside the
// macroblock combined into dst (row step 16, at the block's place), as a
// decoder forms them: averaged, or weighted when the slice says so.
void PredictBiLuma(MbEngineState& enc, SliceMbState& slice, const MbReference& ref0, MotionVector mv0,
                   const MbReference& ref1, MotionVector mv1, int px, int py, int w, int h, uint8_t* dst);
// One list's luma prediction of a w x h block at (px, py) of the macroblock
// into dst (row step 16, at the block's place); the vector is limited so
// that reads stay inside the reference's border (the samples are those of
// the unlimited vector).
void PredictListLuma(MbEngineState& enc, SliceMbState& slice, const MbReference& ref, MotionVector mv, int px, int py,
                     int w, int h, uint8_t* dst);
// The SADs of the source block src (the slice's row step) against the
// bi-predictions PredictBiLuma forms from the first `pairs` pairs of
// vectors (v0[k], v1[k]), into sads[k], the block placed once; scratch (row
// step 16, at the block's place) may receive those predictions. With
// quadrants (a 16x16 block only) each prediction is formed in scratch and
// quadrants[k] gets its four 8x8 SADs (raster order) besides.
void BiPredictionSads(MbEngineState& enc, SliceMbState& slice, const MbReference& ref0, const MbReference& ref1,
                      const MotionVector* v0, const MotionVector* v1, int pairs, int px, int py, int w, int h,
                      const uint8_t* src, uint8_t* scratch, uint32_t* sads, uint16_t (*quadrants)[4] = nullptr);
// The 8x8 SADs of the bi-predictions of a macroblock's 16x16 block, by the
// pair of references and vectors each was measured at. A sample's
// prediction depends on its place and the vectors only, so a partition of
// whole 8x8 blocks bi-predicted from the same references and vectors has
// the sum of its blocks' SADs as its own.
struct BiSadMemo {
  struct Entry {
    const MbReference* ref0;
    const MbReference* ref1;
    MotionVector v0, v1;
    uint16_t quadrants[4];
  };
  Entry entries[2];
  int count = 0;  // 0 until the 16x16 block is measured
};
// The cost of bi-predicting the partition of w x h samples at raster block
// b with the vector pair (mv0, mv1) against the references of its list-0
// and list-1 indices (which the caller has set over the partition, with the
// pair's vectors), and at the pair of predictors preds[0], preds[1]; lowers
// *cost when either pair is cheaper and then takes the predictor pair into
// mv0, mv1 when that was the cheaper one. With a memo, the first 16x16
// block measured fills it and a partition of 8x8 blocks takes the SAD of a
// pair from it where it holds that pair.
void EvaluateBiPrediction(MbEngineState& enc, SliceMbState& slice, int width, int height, int b,
                          const MotionVector* preds, uint32_t* cost, MotionVector* mv0, MotionVector* mv1,
                          BiSadMemo* memo = nullptr);

// --- Direct prediction ----------------------------------------------------------
// The motion of a direct macroblock: reference indices and vectors of all
// sixteen 4x4 blocks, list 0 then list 1 (raster order).
struct DirectMotion {
  int8_t refIdx[2][16];
  MotionVector mv[2][16];
};
// The co-located macroblock and block of the current macroblock's 4x4
// block `block` in the co-located picture, with the vertical scale of its
// vectors (0 one to one, 1 halved, -1 doubled). SWE_BAD_REFERENCE without a
// co-located picture.
Status FindColocatedBlock(const MbEngineState& enc, const SliceMbState& slice, int block, int32_t* mbAddrCol,
                          int* colBlock, int* vertMvScale);
// Spatial and temporal direct motion of the current macroblock; false when
// it cannot be derived (temporal: a co-located reference missing from list 0;
// either: no co-located block). *uniform, when given, tells whether the
// derivation gave all 16 blocks one motion by construction (false says
// nothing).
bool DeriveSpatialDirect(MbEngineState& enc, SliceMbState& slice, DirectMotion* out, bool* uniform = nullptr);
bool DeriveTemporalDirect(MbEngineState& enc, SliceMbState& slice, DirectMotion* out, bool* uniform = nullptr);
// The luma prediction of the direct motion into the slice's
// directLumaPrediction buffer; uniform: the caller knows that all 16 blocks
// carry one motion (else it is found out here).
void PredictDirectLuma(MbEngineState& enc, SliceMbState& slice, const DirectMotion& motion, bool uniform = false);
// The direct derivation the slice header selects, its prediction and the
// SADs of its four 8x8 blocks; false (all four 0x3FFFFFF) when the motion
// cannot be derived.
bool EvaluateDirectMacroblock(MbEngineState& enc, SliceMbState& slice, uint32_t* sad8x8, DirectMotion* motion);
// Chooses the type and partitions of a B macroblock that the early direct
// test did not settle; returns the cost of the chosen coding. neighbours[list]
// are the macroblock's motion neighbours of both lists (ReadMotionNeighbours).
uint32_t DecideBMacroblock(MbEngineState& enc, SliceMbState& slice, const DirectMotion& direct,
                           const uint32_t* directCost, PartitionResults& resultsL0, PartitionResults& resultsL1,
                           const MbMotionNeighbours* neighbours);

// --- Motion compensation and inter coding -------------------------------------
// Where the chroma prediction of a frame macroblock (without MBAFF pairs)
// that moves as one 16x16 block of one list reads, placed by its luma
// prediction: both planes' origins, the fraction, and the origin in the
// picture (for the reach check). src[0] null: not placed.
struct ChromaPlanesRead {
  const uint8_t* src[2] = {nullptr, nullptr};
  int32_t dx = 0, dy = 0;
  int32_t x = 0, y = 0;
};
// The macroblock's luma prediction into dst (row step 16); it places the
// chroma read where it can (else leaves *chroma as it is).
void PredictInterLuma(MbEngineState& enc, SliceMbState& slice, uint8_t* dst, ChromaPlanesRead* chroma);
// The same straight into the macroblock's place in the picture (where it is
// the reconstruction: no luma block coded), for the one-list frame
// macroblocks that place their chroma read; false, with nothing predicted,
// for the others.
bool PredictInterLumaInPlace(MbEngineState& enc, SliceMbState& slice, ChromaPlanesRead* chroma);
void PredictInterChroma(MbEngineState& enc, SliceMbState& slice, uint8_t* dst, int plane);
// Both planes at once into dst (row step 16, Cr 128 bytes after Cb): from
// the read the luma prediction placed, or the blocks listed and the vectors
// placed once.
void PredictInterChromaPlanes(MbEngineState& enc, SliceMbState& slice, uint8_t* dst, const ChromaPlanesRead& read);
int EncodeInterMB(MbEngineState& enc, SliceMbState& slice);
// Whether the committed partitioning of an inter macroblock lets the 8x8
// transform code its luma (transform_8x8_mode_flag, and no 8x8 block split
// below 8x8).
bool Transform8x8Allowed(const MbEngineState& enc, const MbRecord& record);

// The luma plane of a reference at the current macroblock's position, and
// the row step of the slice (inline: a call per search and refinement).
inline const uint8_t* ReferenceLuma(const MbEngineState& enc, const SliceMbState& slice, const MbReference& ref) {
  const int32_t parity = slice.parityOffsets ? slice.parityOffsets[ref.parity & 1] : 0;
  return ref.planes[0] + parity + slice.cur.planeOffsets->luma[MbOffsetIndex(enc, slice)];
}
// Counts (when the engine counts) reads of a w x h block at luma sample
// (x, y) of the picture (taps included by the caller) that leave the
// reference's replicated border.
void CheckReferenceReach(const MbEngineState& enc, const SliceMbState& slice, int32_t x, int32_t y, int32_t w,
                         int32_t h, bool chroma);

// The farthest reads past a frame reference's edge: luma, a vector limit of
// 16 samples at the picture's edges (the search limits), under one sample of
// refinement and the interpolation's three taps; chroma, vectors clipped to
// 8.5 samples before the picture (one after it) and the filter's one sample.
constexpr int32_t kFarthestLumaReach = 16 + 1 + 3;
constexpr int32_t kFarthestChromaReach = 9 + 1;
static_assert(kFarthestLumaReach <= kLumaBorder, "the reference border holds every luma read");
static_assert(kFarthestChromaReach <= kChromaBorder, "the reference border holds every chroma read");

}  // namespace SWE
