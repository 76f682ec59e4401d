// The inter half of the analysis of a macroblock of a P or B slice: the
// searches of every active reference, the early direct decision of B
// macroblocks, and the P or B decision.
#include "mb/motion/Motion.h"

#include "block/memory/Prefetch.h"

#include <algorithm>
#include <cstring>

namespace SWE {

namespace {

// Adjusted direct costs below which a B macroblock is taken as direct at
// once, by QP.
constexpr uint32_t BDirectEarlyThreshold[52] = {
    4,   4,   5,   13,  14,  14,  21,  26,  26,   29,   31,   33,   35,   35,   37,   37,   39,   47,
    47,  47,  82,  88,  106, 131, 141, 186, 214,  214,  214,  221,  262,  310,  332,  332,  343,  510,
    510, 601, 780, 860, 1043, 1225, 1306, 1533, 1533, 1635, 1859, 1859, 2045, 2180, 2180, 2251};

// The motion arrays are copied and the index arrays cleared by std::memcpy
// and std::memset of their fixed size, a few stores: std::copy and std::fill
// over them became calls of the C library's memmove and memset.
void CopyDirectMotion(CurrentMb& c, const DirectMotion& d) {
  std::memcpy(c.refIdxL0->refIdx, d.refIdx[0], sizeof c.refIdxL0->refIdx);
  std::memcpy(c.refIdxL1->refIdx, d.refIdx[1], sizeof c.refIdxL1->refIdx);
  std::memcpy(c.mvL0->mv, d.mv[0], sizeof c.mvL0->mv);
  std::memcpy(c.mvL1->mv, d.mv[1], sizeof c.mvL1->mv);
}

}  // namespace

uint32_t AnalyzeInterMB(MbEngineState& enc, SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  // The next macroblock's vectors of both lists, last touched a picture
  // ago: the fills below would otherwise wait for their lines (about 200
  // clock ticks each, half the time) and stall every store after them. Its
  // last byte: the line its first byte lies in is this macroblock's last
  // where the array is not aligned to lines.
  // (The address is made as an integer: past the last macroblock there is
  // no array.)
  PrefetchLineForWrite(reinterpret_cast<uintptr_t>(c.mvL0) + 2 * sizeof *c.mvL0 - 1);
  PrefetchLineForWrite(reinterpret_cast<uintptr_t>(c.mvL1) + 2 * sizeof *c.mvL1 - 1);
  // Its reference indices too (16 bytes a list, four macroblocks' to a
  // line): unfetched, every fourth macroblock's clears below waited for
  // their line, and the stores after them with them. The next macroblock's
  // last byte: the line the next one starts is fetched one macroblock
  // ahead (two or four ahead paid less).
  PrefetchLineForWrite(reinterpret_cast<uintptr_t>(c.refIdxL0) + 2 * sizeof *c.refIdxL0 - 1);
  PrefetchLineForWrite(reinterpret_cast<uintptr_t>(c.refIdxL1) + 2 * sizeof *c.refIdxL1 - 1);
  // And its list 0 vector differences, which the macroblock's writer
  // stores (the skip check's, the partitions'): a line a macroblock that
  // nothing fetched, so that those stores missed and held up the stores
  // after them. (List 1's too, which only some B macroblocks store, cost
  // more than they saved.)
  PrefetchLineForWrite(reinterpret_cast<uintptr_t>(c.mvdL0) + 2 * sizeof *c.mvdL0 - 1);
  std::memset(c.refIdxL0->refIdx, 0, sizeof c.refIdxL0->refIdx);
  std::memset(c.refIdxL1->refIdx, 0, sizeof c.refIdxL1->refIdx);
  // The predictors of the search read the macroblock's own blocks too: they
  // start from zero vectors, not from whatever the array held before.
  std::fill(c.mvL0->mv, c.mvL0->mv + 16, MotionVector{0, 0});
  std::fill(c.mvL1->mv, c.mvL1->mv + 16, MotionVector{0, 0});
  PartitionResults results[2];
  const bool subPartitions = enc.partitionSearchLevel == 2;
  if (slice.slice_type != SLICE_TYPE_B) {
    ResetPartitionResults(results[0], subPartitions);
    c.record->mbType = MBTYPE_P16x16;
    MbMotionNeighbours neighbours;
    ReadMotionNeighbours(enc, slice, 0, &neighbours);
    SearchPredictors predictors;
    PredictSearchMotionVectorsOfFreshMb(enc, slice, neighbours, 0, &predictors);
    if (!enc.sliceHeader.MbaffFrameFlag) KeepPSkipNeighbours(slice, neighbours, predictors.whole);
    for (uint32_t i = 0; i < slice.num_ref_idx_l0_active && i < static_cast<uint32_t>(kMaxRefIdx); ++i)
      EstimateMotionForReference(results[0], enc, slice, static_cast<int>(i), false, predictors);
    return DecidePMacroblock(enc, slice, results[0], neighbours);
  }

  // B: direct first, accepted at once when it predicts well enough (the
  // results are cleared only for the searches).
  const int32_t qp = c.codingInfo->qp;
  DirectMotion direct;
  uint32_t directCost[4];
  EvaluateDirectMacroblock(enc, slice, directCost, &direct);
  const uint32_t sum = directCost[0] + directCost[1] + directCost[2] + directCost[3];
  const uint32_t lambda = MvBitCostTable[qp][1];
  const uint32_t adjusted = sum < lambda + 10 ? 0 : sum - lambda - 10;
  if (adjusted < BDirectEarlyThreshold[qp]) {
    c.record->mbType = MBTYPE_B_DIRECT_16x16;
    c.codingInfo->codedBlockBits = adjusted < ZeroBlockCostThreshold[qp] ? 0xFF0000 : 0xFFFFFF;
    const bool allowed = enc.sps.direct_8x8_inference_flag && enc.transform8x8Mode;
    c.record->mbFlags = static_cast<uint8_t>((c.record->mbFlags & ~MB_FLAG_8X8_ALLOWED) |
                                             (allowed ? MB_FLAG_8X8_ALLOWED : 0));
    CopyDirectMotion(c, direct);
    return adjusted;
  }
  ResetPartitionResults(results[0], subPartitions);
  ResetPartitionResults(results[1], subPartitions);
  // The search predictors read the macroblock's own type: each list's are
  // made once its type is set.
  // The neighbours are read once for the search and the decision.
  SearchPredictors predictors;
  MbMotionNeighbours neighbours[2];
  c.record->mbType = MBTYPE_B_L0_16x16;
  ReadMotionNeighbours(enc, slice, 0, &neighbours[0]);
  PredictSearchMotionVectorsOfFreshMb(enc, slice, neighbours[0], 0, &predictors);
  for (uint32_t i = 0; i < slice.num_ref_idx_l0_active && i < static_cast<uint32_t>(kMaxRefIdx); ++i)
    EstimateMotionForReference(results[0], enc, slice, static_cast<int>(i), true, predictors);
  c.record->mbType = MBTYPE_B_L1_16x16;
  ReadMotionNeighbours(enc, slice, 1, &neighbours[1]);
  PredictSearchMotionVectorsOfFreshMb(enc, slice, neighbours[1], 1, &predictors);
  for (uint32_t i = 0; i < slice.num_ref_idx_l1_active && i < static_cast<uint32_t>(kMaxRefIdx); ++i)
    EstimateMotionForReference(results[1], enc, slice, static_cast<int>(i), true, predictors);
  return DecideBMacroblock(enc, slice, direct, directCost, results[0], results[1], neighbours);
}

}  // namespace SWE
