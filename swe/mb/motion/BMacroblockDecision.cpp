// The partitioning and prediction directions of a B macroblock chosen from
// both lists' integer search results and the direct prediction; only the
// chosen partitions are refined to quarter samples. Blocks are marked as
// carrying no residual only for what is finally committed.
#include "mb/motion/Motion.h"

#include <algorithm>
#include <cstring>

namespace SWE {

namespace {

constexpr int FirstBlockOf8x8(int b) { return 2 * (b & 1) + 8 * (b >> 1); }

// Bits of the unsigned Exp-Golomb code of v.
int UeLength(uint32_t v) {
  int n = 0;
  for (uint32_t x = v + 1; x > 1; x >>= 1) ++n;
  return 2 * n + 1;
}

// A sub-partition of an 8x8 block: first raster block, size in 4x4 blocks,
// pixel offset inside the block, its partition index (add 2b for the 8x4
// and 4x8 pairs, 4b for 4x4), and the mask of its coding-order luma blocks
// (shifted by 4b).
struct SubPartition {
  int block, w4, h4;
  int ox, oy;
  int entry;
  uint32_t mask;
};
struct SubShape {
  int count;
  SubPartition parts[4];
  int shift;  // of the zero-residual threshold
};
constexpr SubShape kSubShapes[4] = {
    {1, {{0, 2, 2, 0, 0, kPart8x8, 0xF}}, 2},
    {2, {{0, 2, 1, 0, 0, kPart8x4, 0x3}, {4, 2, 1, 0, 4, kPart8x4 + 1, 0xC}}, 3},
    {2, {{0, 1, 2, 0, 0, kPart4x8, 0x5}, {1, 1, 2, 4, 0, kPart4x8 + 1, 0xA}}, 3},
    {4, {{0, 1, 1, 0, 0, 0, 0x1}, {1, 1, 1, 4, 0, 1, 0x2}, {4, 1, 1, 0, 4, 2, 0x4}, {5, 1, 1, 4, 4, 3, 0x8}}, 4},
};
// The entry of sub-partition s of block b.
int SubEntry(int shape, int b, int s) {
  const int e = kSubShapes[shape].parts[s].entry;
  return shape == 0 ? e + b : shape == 3 ? 4 * b + e : e + 2 * b;
}
// B sub-macroblock code of a shape and direction.
uint8_t SubCode(int shape, int dir) {
  static const uint8_t kCodes[4][3] = {{SUB_B_L0_8x8, SUB_B_L1_8x8, SUB_B_BI_8x8},
                                       {SUB_B_L0_8x4, SUB_B_L1_8x4, SUB_B_BI_8x4},
                                       {SUB_B_L0_4x8, SUB_B_L1_4x8, SUB_B_BI_4x8},
                                       {SUB_B_L0_4x4, SUB_B_L1_4x4, SUB_B_BI_4x4}};
  return kCodes[shape][dir];
}

// The two partitions of the 16x8 (shape 0) and 8x16 (shape 1) modes.
struct LargePartition {
  int block, w4, h4, ox, oy, entry;
  uint32_t keep;  // codedBlockBits kept by a zero mark
};
constexpr LargePartition kHalves[2][2] = {
    {{0, 4, 2, 0, 0, kPart16x8, 0xFFFF00}, {8, 4, 2, 0, 8, kPart16x8 + 1, 0xFF00FF}},
    {{0, 2, 4, 0, 0, kPart8x16, 0xFFF0F0}, {2, 2, 4, 8, 0, kPart8x16 + 1, 0xFF0F0F}},
};

class BDecision {
 public:
  BDecision(MbEngineState& enc, SliceMbState& slice, const DirectMotion& direct, const uint32_t* directCost,
            PartitionResults& l0, PartitionResults& l1, const MbMotionNeighbours* neighbours)
      : m_enc(enc), m_slice(slice), m_c(slice.cur), m_direct(direct), m_directCost(directCost), m_results{&l0, &l1},
        m_outside(enc.sliceHeader.MbaffFrameFlag ? nullptr : neighbours) {
    m_qp = m_c.codingInfo->qp;
    m_costRow = MvBitCostTable[m_qp];
    m_pitch = RowStep(enc, slice);
    m_refs[0] = static_cast<int32_t>(slice.num_ref_idx_l0_active);
    m_refs[1] = static_cast<int32_t>(slice.num_ref_idx_l1_active);
  }

  uint32_t Decide();

 private:
  uint32_t BitCost(int bits) const { return m_costRow[bits]; }
  PartitionResult& Entry(int list, int e) { return (*m_results[list])[e]; }
  MbMotionVectors* Mvs(int list) { return list ? m_c.mvL1 : m_c.mvL0; }
  MbRefIndices* Refs(int list) { return list ? m_c.refIdxL1 : m_c.refIdxL0; }
  const MbReference& Reference(int list, int8_t refIdx) const {
    return m_slice.Ref(list, refIdx);
  }

  // h rows of w (4, 2 or 1) blocks of a 4-block-wide array: rows of a known
  // width, so that each is a few plain stores, each from v itself (a chained
  // a = b = v reads b back).
  static void Put(int8_t* at, int8_t v) { *at = v; }
  // A vector as one 32-bit store: GCC keeps a vector argument as two halves,
  // and a whole read of them would wait until both were written.
  static void Put(MotionVector* at, uint32_t bits) { std::memcpy(at, &bits, sizeof bits); }
  template <typename T, typename V>
  static void FillRows(T* at, int w, int h, V v) {
    switch (w) {
      case 4:
        for (int row = 0; row < h; ++row, at += 4) {
          Put(at, v);
          Put(at + 1, v);
          Put(at + 2, v);
          Put(at + 3, v);
        }
        break;
      case 2:
        for (int row = 0; row < h; ++row, at += 4) {
          Put(at, v);
          Put(at + 1, v);
        }
        break;
      default:
        for (int row = 0; row < h; ++row, at += 4) Put(at, v);
    }
  }
  void FillRef(int list, int b, int w, int h, int8_t r) { FillRows(Refs(list)->refIdx + b, w, h, r); }
  void FillMv(int list, int b, int w, int h, MotionVector mv) { FillRows(Mvs(list)->mv + b, w, h, VectorBits(mv)); }
  // The motion of a partition in direction dir over its area; an unused
  // list gets index -1 and a zero vector.
  void SetPartition(int b, int w, int h, int dir, int8_t r0, MotionVector mv0, int8_t r1, MotionVector mv1) {
    const bool use0 = dir != DIR_L1, use1 = dir != DIR_L0;
    FillRef(0, b, w, h, use0 ? r0 : -1);
    FillRef(1, b, w, h, use1 ? r1 : -1);
    FillMv(0, b, w, h, use0 ? mv0 : MotionVector{0, 0});
    FillMv(1, b, w, h, use1 ? mv1 : MotionVector{0, 0});
  }
  void SetDirect(int b, int w, int h) {
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) {
        const int k = b + 4 * row + col;
        for (int list = 0; list < 2; ++list) {
          Refs(list)->refIdx[k] = m_direct.refIdx[list][k];
          Mvs(list)->mv[k] = m_direct.mv[list][k];
        }
      }
  }
  // PredictMotionVector's predictor of the partition at raster block b, w4 x
  // h4 blocks, of a list over the indices and vectors written so far. In
  // frame and field pictures a partition at block 0 (every neighbour
  // outside the macroblock), the second 16x8 or 8x16 half and an 8x8
  // quadrant take the neighbours read once.
  MotionVector Predict(int b, int list, int w4, int h4) {
    if (m_outside) {
      if (b == 0) return PredictMotionVectorOfFirstPartition(m_outside[list], w4, h4, Refs(list)->refIdx[0]);
      if (w4 == 2 && h4 == 2) {
        const int q = (b >> 3 << 1) | (b & 3) >> 1;
        return PredictQuadrantMotionVector(m_enc, m_slice, m_outside[list], q, list);
      }
      if (w4 * h4 == 8) return PredictMotionVectorOfSecondHalf(m_enc, m_slice, m_outside[list], w4 == 4, list);
    }
    MotionVector p;
    PredictMotionVector(m_enc, m_slice, b, list, w4, h4, &p, nullptr, false);
    return p;
  }
  // The bi-prediction cost of a partition from the two entries' vectors;
  // the pair it settles on in m0, m1. `known` (unless null) holds the two
  // predictors of the partition when both lists' indices and the entries'
  // vectors lie over it already, unchanged since they were predicted: a
  // predictor reads only other blocks, so it is not made again.
  uint32_t BiCost(int b, int w4, int h4, const PartitionResult& e0, const PartitionResult& e1, uint32_t bound,
                  MotionVector* m0, MotionVector* m1, uint32_t* distortion = nullptr,
                  const MotionVector* known = nullptr) {
    MotionVector preds[2];
    if (known) {
      preds[0] = known[0];
      preds[1] = known[1];
    } else {
      FillRef(0, b, w4, h4, e0.refIdx);
      FillRef(1, b, w4, h4, e1.refIdx);
      FillMv(0, b, w4, h4, e0.mv);
      FillMv(1, b, w4, h4, e1.mv);
      preds[0] = Predict(b, 0, w4, h4);
      preds[1] = Predict(b, 1, w4, h4);
    }
    *m0 = e0.mv;
    *m1 = e1.mv;
    uint32_t cost = bound;
    EvaluateBiPrediction(m_enc, m_slice, 4 * w4, 4 * h4, b, preds, &cost, m0, m1, &m_biSads);
    if (distortion) {
      const int64_t d =
          static_cast<int64_t>(cost) - MvCost(m_costRow, *m0, preds[0]) - MvCost(m_costRow, *m1, preds[1]);
      *distortion = d < 0 ? 0 : static_cast<uint32_t>(d);
    }
    return cost;
  }
  void Refine(int list, PartitionResult& e, int w, int h, int ox, int oy) {
    RefineSubSampleMotion(m_enc, m_slice, Reference(list, e.refIdx), w, h, oy * m_pitch + ox, &e.mv, e.mvPred, &e.cost);
  }
  void ZeroMark(int64_t distortion, int shift, uint32_t keep) {
    if (distortion < static_cast<int64_t>(ZeroBlockCostThreshold[m_qp] >> shift)) m_c.codingInfo->codedBlockBits &= keep;
  }
  int64_t SingleDistortion(const PartitionResult& e) const {
    return static_cast<int64_t>(e.cost) - MvCost(m_costRow, e.mv, e.mvPred);
  }

  uint32_t CommitLarge(int mode, const int* dirs);
  uint32_t CommitHalf(const LargePartition& p, int dir, int* finalDir);
  // The first-pass price of a single-list candidate partition; its
  // predictor in *pred, except for the first partition of block 0 (priced
  // with the search's predictor).
  uint32_t Price(int list, int e, int b, int w, int h, bool firstOfBlock0, MotionVector* pred);
  void FirstPass(uint32_t* c, uint8_t* shapes, uint8_t* dirs);
  uint32_t SecondPass(uint32_t* c, const uint8_t* shapes, const uint8_t* dirs);
  void CommitDirectBlock(int b);

  MbEngineState& m_enc;
  SliceMbState& m_slice;
  CurrentMb& m_c;
  const DirectMotion& m_direct;
  const uint32_t* m_directCost;
  PartitionResults* m_results[2];
  int32_t m_qp = 0;
  const uint16_t* m_costRow = nullptr;
  int32_t m_pitch = 0;
  int32_t m_refs[2] = {1, 1};
  MotionVector m_bi16[2] = {};
  // The 16x16 bi-predictions' 8x8 SADs, which the partitions' trials at the
  // same vectors (as most are before refinement) add up.
  BiSadMemo m_biSads;
  // Both lists' neighbours outside the macroblock (null in MBAFF frames).
  const MbMotionNeighbours* m_outside;
};

uint32_t BDecision::Price(int list, int e, int b, int w, int h, bool firstOfBlock0, MotionVector* pred) {
  PartitionResult& r = Entry(list, e);
  if (firstOfBlock0) {
    Mvs(list)->mv[0] = r.mv;
    Refs(list)->refIdx[0] = r.refIdx;
    Refs(1 - list)->refIdx[0] = -1;
    return r.cost;
  }
  FillRef(list, b, w, h, r.refIdx);
  FillMv(list, b, w, h, r.mv);
  const MotionVector p = Predict(b, list, w, h);
  *pred = p;
  const MotionVector mvd{static_cast<int16_t>(r.mv.x - p.x), static_cast<int16_t>(r.mv.y - p.y)};
  return r.cost + MvCost(m_costRow, mvd.x, mvd.y) + RefCost(m_costRow, r.refIdx, m_refs[list]);
}

// One 16x8 or 8x16 half (or the whole macroblock) committed in direction dir.
uint32_t BDecision::CommitHalf(const LargePartition& p, int dir, int* finalDir) {
  PartitionResult& e0 = Entry(0, p.entry);
  PartitionResult& e1 = Entry(1, p.entry);
  const int w = 4 * p.w4, h = 4 * p.h4;
  const int shift = p.w4 == 4 && p.h4 == 4 ? 0 : 1;
  if (dir != DIR_BI) {
    PartitionResult& e = dir == DIR_L0 ? e0 : e1;
    Refine(dir, e, w, h, p.ox, p.oy);
    SetPartition(p.block, p.w4, p.h4, dir, e0.refIdx, e0.mv, e1.refIdx, e1.mv);
    ZeroMark(SingleDistortion(e), shift, p.keep);
    *finalDir = dir;
    return e.cost;
  }
  Refine(0, e0, w, h, p.ox, p.oy);
  Refine(1, e1, w, h, p.ox, p.oy);
  const int single = e0.cost < e1.cost ? DIR_L0 : DIR_L1;
  const uint32_t singleCost = single == DIR_L0 ? e0.cost : e1.cost;
  MotionVector m0, m1;
  uint32_t distortion = 0;
  const uint32_t bi = BiCost(p.block, p.w4, p.h4, e0, e1, singleCost, &m0, &m1, &distortion);
  if (bi < singleCost) {
    e0.mv = m0;
    e1.mv = m1;
    SetPartition(p.block, p.w4, p.h4, DIR_BI, e0.refIdx, m0, e1.refIdx, m1);
    ZeroMark(distortion, shift, p.keep);
    *finalDir = DIR_BI;
    return bi;
  }
  SetPartition(p.block, p.w4, p.h4, single, e0.refIdx, e0.mv, e1.refIdx, e1.mv);
  ZeroMark(SingleDistortion(single == DIR_L0 ? e0 : e1), shift, p.keep);
  *finalDir = single;
  return singleCost;
}

uint32_t BDecision::CommitLarge(int mode, const int* dirs) {
  MbRecord* rec = m_c.record;
  std::memset(rec->subMbTypes, kNoSubMbTypes, sizeof rec->subMbTypes);  // std::fill over bytes calls memset
  m_c.codingInfo->codedBlockBits = 0xFFFFFF;
  if (mode == 0) {
    const LargePartition whole{0, 4, 4, 0, 0, kPart16x16, 0xFF0000};
    int dir = 0;
    const uint32_t cost = CommitHalf(whole, dirs[0], &dir);
    rec->mbType = dir == DIR_L0 ? MBTYPE_B_L0_16x16 : dir == DIR_L1 ? MBTYPE_B_L1_16x16 : MBTYPE_B_BI_16x16;
    return cost;
  }
  int final[2];
  const int shape = mode - 1;
  uint32_t cost = CommitHalf(kHalves[shape][0], dirs[0], &final[0]);
  cost += CommitHalf(kHalves[shape][1], dirs[1], &final[1]);
  int k = 0;
  while (BPairDirections[k][0] != final[0] || BPairDirections[k][1] != final[1]) ++k;
  rec->mbType = static_cast<uint8_t>(MBTYPE_B_16x8_FIRST + 2 * k + shape);
  return cost + BitCost(UeLength(BMbTypeValue(rec->mbType)) - 1);
}

void BDecision::FirstPass(uint32_t* c, uint8_t* shapes, uint8_t* dirs) {
  const bool subShapes = m_enc.partitionSearchLevel == 2;
  for (int b = 0; b < 4; ++b) {
    const int f = FirstBlockOf8x8(b);
    const bool first = b == 0;
    // Each single-list price leaves its list's index and vector over the
    // partition, so that the bi-prediction trial reuses its predictors.
    MotionVector preds[4][2];
    uint32_t best = Price(0, kPart8x8 + b, f, 2, 2, first, &preds[0][0]);
    int dir = DIR_L0;
    const uint32_t l1 = Price(1, kPart8x8 + b, f, 2, 2, first, &preds[0][1]);
    if (l1 < best) {
      best = l1;
      dir = DIR_L1;
    }
    best += BitCost(3);
    int shape = 0;
    MotionVector m0, m1;
    const uint32_t bi = BiCost(f, 2, 2, Entry(0, kPart8x8 + b), Entry(1, kPart8x8 + b), kNoResultCost, &m0, &m1,
                               nullptr, first ? nullptr : preds[0]);
    if (bi + BitCost(5) < best) {
      best = bi + BitCost(5);
      dir = DIR_BI;
    }
    if (subShapes) {
      for (int s = 1; s < 4; ++s) {
        const SubShape& ss = kSubShapes[s];
        for (int d = 0; d < 3; ++d) {
          uint32_t total = BitCost(UeLength(SubCode(s, d) - 4));
          for (int i = 0; i < ss.count; ++i) {
            const SubPartition& p = ss.parts[i];
            const int e = SubEntry(s, b, i);
            // The predictors of both lists' passes are those of the
            // bi-prediction pass: earlier sub-partitions carry the same
            // indices and vectors in each list then.
            const bool own = first && i == 0;
            if (d == DIR_BI)
              total += BiCost(f + p.block, p.w4, p.h4, Entry(0, e), Entry(1, e), kNoResultCost, &m0, &m1, nullptr,
                              own ? nullptr : preds[i]);
            else
              total += Price(d, e, f + p.block, p.w4, p.h4, own, &preds[i][d]);
          }
          if (total < best) {
            best = total;
            shape = s;
            dir = d;
          }
        }
      }
    }
    if (m_directCost[b] + BitCost(1) < best) {
      best = m_directCost[b] + BitCost(1);
      dir = DIR_DIRECT;
    }
    // The choice over the block, so that the next blocks predict from it.
    if (dir == DIR_DIRECT) {
      SetDirect(f, 2, 2);
    } else {
      const SubShape& ss = kSubShapes[shape];
      for (int i = 0; i < ss.count; ++i) {
        const SubPartition& p = ss.parts[i];
        const int e = SubEntry(shape, b, i);
        SetPartition(f + p.block, p.w4, p.h4, dir, Entry(0, e).refIdx, Entry(0, e).mv, Entry(1, e).refIdx,
                     Entry(1, e).mv);
      }
    }
    c[b] = best;
    shapes[b] = static_cast<uint8_t>(shape);
    dirs[b] = static_cast<uint8_t>(dir);
    m_c.record->subMbTypes[b] = dir == DIR_DIRECT ? static_cast<uint8_t>(SUB_B_DIRECT) : SubCode(shape, dir);
  }
}

void BDecision::CommitDirectBlock(int b) {
  SetDirect(FirstBlockOf8x8(b), 2, 2);
  m_c.record->subMbTypes[b] = SUB_B_DIRECT;
  ZeroMark(m_directCost[b], 2, ~(0xFu << (4 * b)));
}

uint32_t BDecision::SecondPass(uint32_t* c, const uint8_t* shapes, const uint8_t* dirs) {
  m_c.codingInfo->codedBlockBits = 0xFFFFFF;
  uint32_t total = BitCost(8);
  for (int b = 0; b < 4; ++b) {
    const int f = FirstBlockOf8x8(b);
    const int32_t bx = 8 * (b & 1), by = 8 * (b >> 1);
    const uint32_t directPrice = m_directCost[b] + BitCost(1);
    if (dirs[b] == DIR_DIRECT) {
      CommitDirectBlock(b);
      c[b] = directPrice;
      total += c[b];
      continue;
    }
    const int shape = shapes[b], dir = dirs[b];
    const SubShape& ss = kSubShapes[shape];
    const uint32_t keepShift = 4 * static_cast<uint32_t>(b);
    uint32_t cost = BitCost(UeLength(SubCode(shape, dir) - 4));
    for (int i = 0; i < ss.count; ++i) {
      const SubPartition& p = ss.parts[i];
      const int e = SubEntry(shape, b, i);
      const int blk = f + p.block;
      const bool keepPredictor = b == 0 && i == 0;
      const int w = 4 * p.w4, h = 4 * p.h4;
      const uint32_t keep = ~(p.mask << keepShift);
      for (int list = 0; list < 2; ++list) {
        if ((dir == DIR_L0 && list == 1) || (dir == DIR_L1 && list == 0)) continue;
        PartitionResult& r = Entry(list, e);
        FillRef(list, blk, p.w4, p.h4, r.refIdx);
        if (!keepPredictor) r.mvPred = Predict(blk, list, p.w4, p.h4);
        Refine(list, r, w, h, bx + p.ox, by + p.oy);
      }
      PartitionResult& e0 = Entry(0, e);
      PartitionResult& e1 = Entry(1, e);
      if (dir == DIR_BI) {
        MotionVector m0, m1;
        uint32_t distortion = 0;
        cost += BiCost(blk, p.w4, p.h4, e0, e1, kNoResultCost, &m0, &m1, &distortion);
        e0.mv = m0;
        e1.mv = m1;
        SetPartition(blk, p.w4, p.h4, DIR_BI, e0.refIdx, m0, e1.refIdx, m1);
        ZeroMark(distortion, ss.shift, keep);
      } else {
        PartitionResult& r = dir == DIR_L0 ? e0 : e1;
        cost += r.cost;
        SetPartition(blk, p.w4, p.h4, dir, e0.refIdx, e0.mv, e1.refIdx, e1.mv);
        ZeroMark(SingleDistortion(r), ss.shift, keep);
      }
    }
    // A block that ended dearer than direct prediction becomes direct.
    if (directPrice < cost) {
      // Its earlier zero marks belong to the rejected choice.
      m_c.codingInfo->codedBlockBits |= 0xFu << keepShift;
      CommitDirectBlock(b);
      cost = directPrice;
    }
    c[b] = cost;
    total += cost;
  }
  return total;
}

uint32_t BDecision::Decide() {
  MbRecord* rec = m_c.record;
  m_c.codingInfo->codedBlockBits = 0xFFFFFF;
  const uint8_t allowed = m_enc.transform8x8Mode ? MB_FLAG_8X8_ALLOWED : 0;
  rec->mbFlags = static_cast<uint8_t>((rec->mbFlags & ~MB_FLAG_8X8_ALLOWED) | allowed);

  // 16x16: list 0 or list 1 (ties to list 0), then both.
  int dirs[2] = {DIR_L0, DIR_L0};
  uint32_t best = Entry(0, kPart16x16).cost;
  if (Entry(1, kPart16x16).cost < best) {
    best = Entry(1, kPart16x16).cost;
    dirs[0] = DIR_L1;
  }
  best += BitCost(2);
  {
    MotionVector m0, m1;
    const uint32_t bi = BiCost(0, 4, 4, Entry(0, kPart16x16), Entry(1, kPart16x16), best, &m0, &m1);
    if (bi + BitCost(4) < best) {
      best = bi + BitCost(4);
      dirs[0] = DIR_BI;
      m_bi16[0] = m0;
      m_bi16[1] = m1;
    }
  }

  if (m_enc.searchRangeX == 0 && m_enc.searchRangeY == 0) {
    // No search: 16x16 at the integer (or predictor) vectors, no refinement.
    const PartitionResult& e0 = Entry(0, kPart16x16);
    const PartitionResult& e1 = Entry(1, kPart16x16);
    if (dirs[0] == DIR_BI) SetPartition(0, 4, 4, DIR_BI, e0.refIdx, m_bi16[0], e1.refIdx, m_bi16[1]);
    else SetPartition(0, 4, 4, dirs[0], e0.refIdx, e0.mv, e1.refIdx, e1.mv);
    rec->mbType = dirs[0] == DIR_L0 ? MBTYPE_B_L0_16x16 : dirs[0] == DIR_L1 ? MBTYPE_B_L1_16x16 : MBTYPE_B_BI_16x16;
    std::memset(rec->subMbTypes, kNoSubMbTypes, sizeof rec->subMbTypes);  // std::fill over bytes calls memset
    if (best < ZeroBlockCostThreshold[m_qp]) m_c.codingInfo->codedBlockBits = 0;
    return best;
  }

  int mode = 0;
  uint32_t cost = 0;
  bool split = false;
  if (m_enc.partitionSearchLevel != 0) {
    // 16x8 (shape 0) and 8x16 (shape 1): the direction pairs in a fixed
    // order, each taken only when strictly cheaper.
    for (int shape = 0; shape < 2; ++shape) {
      const int ea = kHalves[shape][0].entry, eb = kHalves[shape][1].entry;
      auto a = [&](int list, int e) { return Entry(list, e).cost; };
      auto charge = [&](int k) {
        return BitCost(UeLength(BMbTypeValue(static_cast<uint8_t>(MBTYPE_B_16x8_FIRST + 2 * k + shape))) - 1);
      };
      uint32_t pairBest = kNoResultCost * 4;
      int pairK = 0;
      auto tryPair = [&](int k, uint32_t total) {
        if (total < pairBest) {
          pairBest = total;
          pairK = k;
        }
      };
      tryPair(0, a(0, ea) + a(0, eb) + charge(0));
      tryPair(2, a(0, ea) + a(1, eb) + charge(2));
      tryPair(3, a(1, ea) + a(0, eb) + charge(3));
      tryPair(1, a(1, ea) + a(1, eb) + charge(1));
      MotionVector m0, m1;
      const LargePartition& pa = kHalves[shape][0];
      const LargePartition& pb = kHalves[shape][1];
      const uint32_t biB = BiCost(pb.block, pb.w4, pb.h4, Entry(0, eb), Entry(1, eb), kNoResultCost, &m0, &m1);
      tryPair(6, a(0, ea) + biB + charge(6));
      const uint32_t biA = BiCost(pa.block, pa.w4, pa.h4, Entry(0, ea), Entry(1, ea), kNoResultCost, &m0, &m1);
      tryPair(4, biA + a(0, eb) + charge(4));
      tryPair(8, biA + biB + charge(8));
      tryPair(7, a(1, ea) + biB + charge(7));
      tryPair(5, biA + a(1, eb) + charge(5));
      if (pairBest < best) {
        best = pairBest;
        mode = 1 + shape;
        dirs[0] = BPairDirections[pairK][0];
        dirs[1] = BPairDirections[pairK][1];
      }
    }
    uint32_t c8[4];
    uint8_t shapes[4], dirs8[4];
    FirstPass(c8, shapes, dirs8);
    const uint32_t total = c8[0] + c8[1] + c8[2] + c8[3] + BitCost(8);
    if (total < best) {
      split = true;
      cost = SecondPass(c8, shapes, dirs8);
      rec->mbType = MBTYPE_B_8x8;
      // The 8x8 transform needs every block whole: 8x8 partitions, or
      // direct blocks that move in 8x8 pieces.
      bool whole = true;
      for (int b = 0; b < 4; ++b) {
        const uint8_t code = rec->subMbTypes[b];
        whole = whole && (code == SUB_B_DIRECT ? m_enc.sps.direct_8x8_inference_flag != 0 : BSubShape[code] == 0);
      }
      rec->mbFlags = static_cast<uint8_t>((rec->mbFlags & ~MB_FLAG_8X8_ALLOWED) | (whole ? allowed : 0));
    }
  }
  if (!split) cost = CommitLarge(mode, dirs);

  // Direct 16x16 when its cost beats the committed mode.
  const uint32_t sum = m_directCost[0] + m_directCost[1] + m_directCost[2] + m_directCost[3];
  const uint32_t adjusted = sum < BitCost(1) + 10 ? 0 : sum - 10 - BitCost(1);
  if (adjusted < cost) {
    rec->mbType = MBTYPE_B_DIRECT_16x16;
    SetDirect(0, 4, 4);
    m_c.codingInfo->codedBlockBits = adjusted < ZeroBlockCostThreshold[m_qp] ? 0xFF0000 : 0xFFFFFF;
    const bool inference = m_enc.sps.direct_8x8_inference_flag != 0;
    rec->mbFlags = static_cast<uint8_t>((rec->mbFlags & ~MB_FLAG_8X8_ALLOWED) | (inference ? allowed : 0));
    cost = adjusted;
  }
  return cost;
}

}  // namespace

uint32_t DecideBMacroblock(MbEngineState& enc, SliceMbState& slice, const DirectMotion& direct,
                           const uint32_t* directCost, PartitionResults& resultsL0, PartitionResults& resultsL1,
                           const MbMotionNeighbours* neighbours) {
  return BDecision(enc, slice, direct, directCost, resultsL0, resultsL1, neighbours).Decide();
}

}  // namespace SWE
