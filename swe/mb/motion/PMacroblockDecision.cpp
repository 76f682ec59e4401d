// The partitioning of a P macroblock chosen from the integer search's
// results; only the chosen partitions are refined to quarter samples.
#include "mb/motion/Motion.h"
#include "mb/motion/PredictorRule.h"

#include <algorithm>
#include <cstring>

namespace SWE {

namespace {

class PDecision {
 public:
  PDecision(MbEngineState& enc, SliceMbState& slice, PartitionResults& results, const MbMotionNeighbours& neighbours)
      : m_enc(enc), m_slice(slice), m_c(slice.cur), m_results(results), m_neighbours(neighbours) {
    m_qp = m_c.codingInfo->qp;
    m_costRow = MvBitCostTable[m_qp];
    m_pitch = RowStep(enc, slice);
    m_refs = static_cast<int32_t>(slice.num_ref_idx_l0_active);
  }

  uint32_t Decide();

 private:
  uint32_t BitCost(int bits) const { return m_costRow[bits]; }
  // Vector and reference index of list 0 over w x h blocks from raster b
  // (inlined, so that each shape's loops unroll; the arrays are taken once,
  // as a byte store could otherwise reload them).
  [[gnu::always_inline]] void Fill(int b, int w, int h, MotionVector mv, int8_t refIdx) {
    MotionVector* mvs = m_c.mvL0->mv + b;
    int8_t* refs = m_c.refIdxL0->refIdx + b;
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) mvs[4 * row + col] = mv;
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) refs[4 * row + col] = refIdx;
  }
  void FillRefIdx(int b, int w, int h, int8_t refIdx) {
    int8_t* refs = m_c.refIdxL0->refIdx + b;
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) refs[4 * row + col] = refIdx;
  }
  const MbReference& Reference(const PartitionResult& r) const {
    return m_slice.Ref(0, r.refIdx);
  }
  void Refine(PartitionResult& r, int w, int h, int32_t offset) {
    RefineSubSampleMotion(m_enc, m_slice, Reference(r), w, h, offset, &r.mv, r.mvPred, &r.cost);
  }
  // A partition whose distortion is below the threshold carries no residual.
  // Its distortion is the cost less the vector's: cost < threshold + vector
  // cost, where the sum (below 2^17) leaves 32 bits exact.
  void ZeroMark(const PartitionResult& r, int shift, uint32_t keep) {
    const uint32_t limit = (ZeroBlockCostThreshold[m_qp] >> shift) + MvCost(m_costRow, r.mv, r.mvPred);
    if (r.cost < limit) m_c.codingInfo->codedBlockBits &= keep;
  }
  // The cost of candidate partition k at raster block b (w x h blocks) while
  // the shape of 8x8 block `block` is chosen.
  uint32_t CandidateCost(int k, int b, int w, int h, bool firstOfBlock0);
  uint32_t CommitLarge(int mode);
  // Whether the 8x8 split surely costs at least `best`, so that its
  // evaluation may be left out (a function per search level, each loop
  // written out).
  template <bool SubShapes>
  bool SplitCannotWin(uint32_t best) const;
  uint32_t Commit8x8(const uint8_t* shapes);
  // Whether the split with every 8x8 block one partition costs at least
  // `best`, its total as the evaluation in Decide sums it, from the results
  // alone (frame and field pictures).
  bool QuadrantSplitLoses(uint32_t best) const;
  // Commits one partition of an 8x8 block: predict (unless it keeps its
  // stored predictor), refine, write, zero-mark.
  uint32_t CommitPartition(int k, int b, int w4, int h4, int32_t offset, bool keepPredictor, int shift, uint32_t keep);

  MbEngineState& m_enc;
  SliceMbState& m_slice;
  CurrentMb& m_c;
  PartitionResults& m_results;
  const MbMotionNeighbours& m_neighbours;
  int32_t m_qp = 0;
  const uint16_t* m_costRow = nullptr;
  int32_t m_pitch = 0;
  int32_t m_refs = 1;
};

constexpr int FirstBlockOf8x8(int b) { return 2 * (b & 1) + 8 * (b >> 1); }

uint32_t PDecision::CandidateCost(int k, int b, int w, int h, bool firstOfBlock0) {
  PartitionResult& r = m_results[k];
  if (firstOfBlock0) {
    m_c.mvL0->mv[0] = r.mv;
    m_c.refIdxL0->refIdx[0] = r.refIdx;
    return r.cost;
  }
  if (k > kPart8x8 && k < kPart8x8 + 4) {
    Fill(b, 2, 2, r.mv, r.refIdx);
    const MotionVector p = PredictQuadrantMotionVector(m_enc, m_slice, m_neighbours, k - kPart8x8, 0);
    const MotionVector mvd{static_cast<int16_t>(r.mv.x - p.x), static_cast<int16_t>(r.mv.y - p.y)};
    return r.cost + MvCost(m_costRow, mvd.x, mvd.y) + RefCost(m_costRow, r.refIdx, m_refs);
  }
  FillRefIdx(b, w, h, r.refIdx);
  MotionVector mvd;
  StoreAndPredictMotionVector(&r.mv, m_enc, m_slice, b, 0, w, h, nullptr, &mvd);
  return r.cost + MvCost(m_costRow, mvd.x, mvd.y) + RefCost(m_costRow, r.refIdx, m_refs);
}

template <bool SubShapes>
bool PDecision::SplitCannotWin(uint32_t best) const {
  // Each candidate costs at least its search cost; all but the first of
  // block 0 add a vector difference of at least two 1-bit codes and a
  // reference index of at least one bit. Costs this large (partitions never
  // searched) make no bound; below it no sum here wraps (at most 16 costs
  // and 40 bit costs), so 32 bits hold it.
  constexpr uint32_t kLargest = 1u << 24;
  const uint32_t extra = BitCost(2) + BitCost(1);
  uint32_t any = 0;  // every cost or-ed: below kLargest when each one is
  auto part = [&](int k, bool firstOfBlock0) -> uint32_t {
    const uint32_t c = m_results[k].cost;
    any |= c;
    return c + (firstOfBlock0 ? 0 : extra);
  };
  uint32_t total = BitCost(4);
#pragma GCC unroll 4
  for (int b = 0; b < 4; ++b) {
    const bool first = b == 0;
    uint32_t c = part(kPart8x8 + b, first) + BitCost(1);
    if (SubShapes) {
      const uint32_t c84 = part(kPart8x4 + 2 * b, first) + part(kPart8x4 + 2 * b + 1, false) + BitCost(3);
      const uint32_t c48 = part(kPart4x8 + 2 * b, first) + part(kPart4x8 + 2 * b + 1, false) + BitCost(3);
      uint32_t c44 = BitCost(5);
      for (int i = 0; i < 4; ++i) c44 += part(4 * b + i, first && i == 0);
      c = std::min(std::min(c, c84), std::min(c48, c44));
    }
    total += c;
  }
  return any < kLargest && total >= best;
}

uint32_t PDecision::CommitLarge(int mode) {
  MbRecord* rec = m_c.record;
  std::memset(rec->subMbTypes, kNoSubMbTypes, 4);
  if (mode == 0) {
    PartitionResult& r = m_results[kPart16x16];
    Refine(r, 16, 16, 0);
    rec->mbType = MBTYPE_P16x16;
    ZeroMark(r, 0, 0xFF0000);
    Fill(0, 4, 4, r.mv, r.refIdx);
    return r.cost;
  }
  if (mode == 1) {
    PartitionResult& top = m_results[kPart16x8];
    PartitionResult& bottom = m_results[kPart16x8 + 1];
    Refine(top, 16, 8, 0);
    Refine(bottom, 16, 8, 8 * m_pitch);
    ZeroMark(top, 1, 0xFFFF00);
    ZeroMark(bottom, 1, 0xFF00FF);
    Fill(0, 4, 2, top.mv, top.refIdx);
    Fill(8, 4, 2, bottom.mv, bottom.refIdx);
    rec->mbType = MBTYPE_P16x8;
    return BitCost(2) + top.cost + bottom.cost;
  }
  PartitionResult& left = m_results[kPart8x16];
  PartitionResult& right = m_results[kPart8x16 + 1];
  Refine(left, 8, 16, 0);
  Refine(right, 8, 16, 8);
  ZeroMark(left, 1, 0xFFF0F0);
  ZeroMark(right, 1, 0xFF0F0F);
  Fill(0, 2, 4, left.mv, left.refIdx);
  Fill(2, 2, 4, right.mv, right.refIdx);
  rec->mbType = MBTYPE_P8x16;
  return BitCost(2) + left.cost + right.cost;
}

uint32_t PDecision::CommitPartition(int k, int b, int w4, int h4, int32_t offset, bool keepPredictor, int shift,
                                    uint32_t keep) {
  PartitionResult& r = m_results[k];
  FillRefIdx(b, w4, h4, r.refIdx);
  if (!keepPredictor) PredictMotionVector(m_enc, m_slice, b, 0, w4, h4, &r.mvPred, nullptr, false);
  Refine(r, 4 * w4, 4 * h4, offset);
  Fill(b, w4, h4, r.mv, r.refIdx);
  ZeroMark(r, shift, keep);
  return r.cost;
}

uint32_t PDecision::Commit8x8(const uint8_t* shapes) {
  uint32_t total = BitCost(4);
  for (int b = 0; b < 4; ++b) {
    const int f = FirstBlockOf8x8(b);
    const int32_t offset = 8 * (b >> 1) * m_pitch + 8 * (b & 1);
    const uint32_t bits4 = 4 * static_cast<uint32_t>(b);
    const bool first = b == 0;
    uint32_t c = 0;
    switch (shapes[b]) {
      case SUB_P8x8:
        c = CommitPartition(kPart8x8 + b, f, 2, 2, offset, first, 2, ~(0xFu << bits4)) + BitCost(1);
        break;
      case SUB_P8x4:
        c = CommitPartition(kPart8x4 + 2 * b, f, 2, 1, offset, first, 3, ~(0x3u << bits4)) + BitCost(3);
        c += CommitPartition(kPart8x4 + 2 * b + 1, f + 4, 2, 1, offset + 4 * m_pitch, false, 3, ~(0xCu << bits4));
        break;
      case SUB_P4x8:
        c = CommitPartition(kPart4x8 + 2 * b, f, 1, 2, offset, first, 3, ~(0x5u << bits4)) + BitCost(3);
        c += CommitPartition(kPart4x8 + 2 * b + 1, f + 1, 1, 2, offset + 4, false, 3, ~(0xAu << bits4));
        break;
      default: {
        static const int kBlock[4] = {0, 1, 4, 5};
        const int32_t kOffset[4] = {0, 4, 4 * m_pitch, 4 * m_pitch + 4};
        c = BitCost(5);
        for (int i = 0; i < 4; ++i)
          c += CommitPartition(4 * b + i, f + kBlock[i], 1, 1, offset + kOffset[i], first && i == 0, 4,
                               ~(1u << (bits4 + i)));
        break;
      }
    }
    m_c.record->subMbTypes[b] = shapes[b];
    total += c;
  }
  // P_8x8ref0 when every 8x8 block uses reference 0.
  bool allZero = true;
  for (int b = 0; b < 4; ++b) allZero = allZero && m_results[kPart8x8 + b].refIdx == 0;
  m_c.record->mbType = allZero ? MBTYPE_P8x8_REF0 : MBTYPE_P8x8;
  // The stream carries one reference index per 8x8 block, so every 4x4 block
  // of a block must use it, and P_8x8ref0 must mean index 0 throughout.
  if (m_enc.counters) {
    for (int b = 0; b < 4; ++b) {
      const int f = FirstBlockOf8x8(b);
      const int8_t* r = m_c.refIdxL0->refIdx;
      const bool same = r[f] == r[f + 1] && r[f] == r[f + 4] && r[f] == r[f + 5];
      if (!same || (allZero && r[f] != 0)) m_enc.counters->refIdxMismatches++;
    }
  }
  return total;
}

bool PDecision::QuadrantSplitLoses(uint32_t best) const {
  const PartitionResult* r = &m_results[kPart8x8];
  // All but the vector differences of quadrants 1 to 3 first: each of those
  // only adds, so the sum may reach best before the last predictors are
  // made (no sum wraps: every cost is below 2^26).
  uint32_t total = BitCost(4) + r[0].cost + BitCost(1);
  for (int q = 1; q < 4; ++q) total += r[q].cost + RefCost(m_costRow, r[q].refIdx, m_refs) + BitCost(1);
  // The quadrants as PredictMotionVector reads the macroblock's own blocks.
  const bool inter = m_c.record->mbType >= MBTYPE_P16x16;
  const auto own = [&](int q) {
    return NeighbourMotion{r[q].refIdx, (r[q].refIdx != -1 && inter) ? r[q].mv : MotionVector{0, 0}};
  };
  const auto adds = [&](int q, const MotionVector& p) {
    total += MvCost(m_costRow, r[q].mv, p);
    return total >= best;
  };
  const NeighbourMotion q0 = own(0), q1 = own(1);
  const MbMotionNeighbours& n = m_neighbours;
  if (adds(1, ChoosePredictor(q0, n.top2, n.topRight.available() ? n.topRight : n.top1, r[1].refIdx, 2, 2, 2)))
    return true;
  if (adds(2, ChoosePredictor(n.left2, q0, q1, r[2].refIdx, 8, 2, 2))) return true;
  return adds(3, ChoosePredictor(own(2), q1, q0, r[3].refIdx, 10, 2, 2));
}

uint32_t PDecision::Decide() {
  MbRecord* rec = m_c.record;
  m_c.codingInfo->codedBlockBits = 0xFFFFFF;
  std::memset(m_c.refIdxL1->refIdx, -1, 16);
  const uint8_t allowed = m_enc.transform8x8Mode ? MB_FLAG_8X8_ALLOWED : 0;
  rec->mbFlags = static_cast<uint8_t>((rec->mbFlags & ~MB_FLAG_8X8_ALLOWED) | allowed);

  if (m_enc.searchRangeX == 0 && m_enc.searchRangeY == 0) {
    const PartitionResult& r = m_results[kPart16x16];
    Fill(0, 4, 4, r.mv, r.refIdx);
    std::memset(rec->subMbTypes, kNoSubMbTypes, 4);
    rec->mbType = MBTYPE_P16x16;
    return r.cost;
  }
  if (m_enc.partitionSearchLevel == 0) return CommitLarge(0);

  uint32_t best = m_results[kPart16x16].cost;
  int mode = 0;
  const uint32_t cost16x8 = m_results[kPart16x8].cost + m_results[kPart16x8 + 1].cost + BitCost(2);
  if (cost16x8 < best) {
    best = cost16x8;
    mode = 1;
  }
  const uint32_t cost8x16 = m_results[kPart8x16].cost + m_results[kPart8x16 + 1].cost + BitCost(2);
  if (cost8x16 < best) {
    best = cost8x16;
    mode = 2;
  }

  const bool subShapes = m_enc.partitionSearchLevel == 2;
  // The larger partitioning wins whenever best <= the split's total below;
  // what the evaluation writes is all written again by CommitLarge.
  if (subShapes ? SplitCannotWin<true>(best) : SplitCannotWin<false>(best)) return CommitLarge(mode);
  if (!subShapes && !m_enc.sliceHeader.MbaffFrameFlag) {
    // One partition per 8x8 block: the split's cost needs none of the
    // macroblock's arrays, and both commits write all they read of them.
    if (QuadrantSplitLoses(best)) return CommitLarge(mode);
    static const uint8_t kQuadrants[4] = {SUB_P8x8, SUB_P8x8, SUB_P8x8, SUB_P8x8};
    return Commit8x8(kQuadrants);
  }
  uint8_t shapes[4];
  uint32_t total = BitCost(4);
  for (int b = 0; b < 4; ++b) {
    const int f = FirstBlockOf8x8(b);
    const bool first = b == 0;
    uint32_t c = CandidateCost(kPart8x8 + b, f, 2, 2, first) + BitCost(1);
    uint8_t shape = SUB_P8x8;
    if (subShapes) {
      const uint32_t c84 = CandidateCost(kPart8x4 + 2 * b, f, 2, 1, first) +
                           CandidateCost(kPart8x4 + 2 * b + 1, f + 4, 2, 1, false) + BitCost(3);
      if (c84 < c) {
        c = c84;
        shape = SUB_P8x4;
      }
      const uint32_t c48 = CandidateCost(kPart4x8 + 2 * b, f, 1, 2, first) +
                           CandidateCost(kPart4x8 + 2 * b + 1, f + 1, 1, 2, false) + BitCost(3);
      if (c48 < c) {
        c = c48;
        shape = SUB_P4x8;
      }
      uint32_t c44 = BitCost(5);
      static const int kBlock[4] = {0, 1, 4, 5};
      for (int i = 0; i < 4; ++i) c44 += CandidateCost(4 * b + i, f + kBlock[i], 1, 1, first && i == 0);
      if (c44 < c) {
        c = c44;
        shape = SUB_P4x4;
      }
    }
    // The chosen shape over the block, so that the next blocks predict from it.
    switch (shape) {
      case SUB_P8x8: {
        const PartitionResult& r = m_results[kPart8x8 + b];
        Fill(f, 2, 2, r.mv, r.refIdx);
        break;
      }
      case SUB_P8x4:
        Fill(f, 2, 1, m_results[kPart8x4 + 2 * b].mv, m_results[kPart8x4 + 2 * b].refIdx);
        Fill(f + 4, 2, 1, m_results[kPart8x4 + 2 * b + 1].mv, m_results[kPart8x4 + 2 * b + 1].refIdx);
        break;
      case SUB_P4x8:
        Fill(f, 1, 2, m_results[kPart4x8 + 2 * b].mv, m_results[kPart4x8 + 2 * b].refIdx);
        Fill(f + 1, 1, 2, m_results[kPart4x8 + 2 * b + 1].mv, m_results[kPart4x8 + 2 * b + 1].refIdx);
        break;
      default: {
        static const int kBlock[4] = {0, 1, 4, 5};
        for (int i = 0; i < 4; ++i) Fill(f + kBlock[i], 1, 1, m_results[4 * b + i].mv, m_results[4 * b + i].refIdx);
        break;
      }
    }
    shapes[b] = shape;
    rec->subMbTypes[b] = shape;
    if (shape != SUB_P8x8) rec->mbFlags &= static_cast<uint8_t>(~MB_FLAG_8X8_ALLOWED);
    total += c;
  }

  if (best <= total) {
    rec->mbFlags = static_cast<uint8_t>((rec->mbFlags & ~MB_FLAG_8X8_ALLOWED) | allowed);
    return CommitLarge(mode);
  }
  return Commit8x8(shapes);
}

}  // namespace

uint32_t DecidePMacroblock(MbEngineState& enc, SliceMbState& slice, PartitionResults& results,
                           const MbMotionNeighbours& neighbours) {
  return PDecision(enc, slice, results, neighbours).Decide();
}

}  // namespace SWE
