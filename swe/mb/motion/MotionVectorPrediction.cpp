// Motion-vector predictors of the partitions of the current macroblock and
// the P_Skip test (frame and field pictures).
#include "mb/motion/Motion.h"
#include "mb/motion/PredictorRule.h"

#include <cstring>

namespace SWE {

namespace {

[[gnu::always_inline]] inline NeighbourMotion ReadNeighbour(const MbEngineState& enc, const SliceMbState& slice, const BlockLocation& at,
                              int list) {
  if (at.mbAddr < 0) return {NeighbourMotion::kAbsent, {0, 0}};
  int32_t ref = enc.refIdx[list][at.mbAddr].refIdx[at.block];
  const bool inter = enc.records[at.mbAddr].mbType >= MBTYPE_P16x16;
  MotionVector mv = (ref != -1 && inter) ? enc.mvs[list][at.mbAddr].mv[at.block] : MotionVector{0, 0};
  // MBAFF frames: a neighbour of the other frame/field kind, in the current
  // macroblock's units (field vectors have half the vertical size, field
  // reference indices count each frame twice).
  if (enc.sliceHeader.MbaffFrameFlag && ref >= 0) {
    const bool neighbourField = (enc.records[at.mbAddr].mbFlags & MB_FLAG_FIELD) != 0;
    if (slice.fieldPicture && !neighbourField) {
      mv.y = static_cast<int16_t>(mv.y / 2);
      ref *= 2;
    } else if (!slice.fieldPicture && neighbourField) {
      mv.y = static_cast<int16_t>(mv.y * 2);
      ref >>= 1;
    }
  }
  return {ref, mv};
}

// ReadNeighbour of a frame or field picture (no MBAFF conversion) over the
// list's arrays, taken once for several reads.
struct FrameMotionReader {
  const MbRefIndices* refs;
  const MbMotionVectors* mvs;
  const MbRecord* records;
  FrameMotionReader(const MbEngineState& enc, int list)
      : refs(enc.refIdx[list]), mvs(enc.mvs[list]), records(enc.records) {}
  NeighbourMotion operator()(int32_t mbAddr, int32_t block) const {
    if (mbAddr < 0) return {NeighbourMotion::kAbsent, {0, 0}};
    const int32_t ref = refs[mbAddr].refIdx[block];
    const bool inter = records[mbAddr].mbType >= MBTYPE_P16x16;
    return {ref, (ref != -1 && inter) ? mvs[mbAddr].mv[block] : MotionVector{0, 0}};
  }
  NeighbourMotion operator()(const BlockLocation& at) const { return (*this)(at.mbAddr, at.block); }
};

// Raster blocks 4..15 whose above-right block lies inside the macroblock and
// is coded before them (lower coding index): bit t for block t.
constexpr uint32_t AboveRightCodedInside() {
  uint32_t mask = 0;
  for (int t = 4; t < 16; ++t)
    if (t % 4 != 3 && LumaBlockCodingOrder[t - 3] < LumaBlockCodingOrder[t]) mask |= 1u << t;
  return mask;
}

// PredictMotionVector's predictor in a frame or field picture (no MBAFF) of
// a W x H partition: the locations GetTopRightBlock and GetTopLeftBlock
// find, read through one reader of the list's arrays.
template <int W, int H>
[[gnu::always_inline]] inline MotionVector PredictFrameMotionVector(const MbEngineState& enc, const CurrentMb& c,
                                                                    int b, int list, int32_t r) {
  const MbNeighbours& nb = c.neighbours;
  const int32_t self = static_cast<int32_t>(c.mbAddr);
  const FrameMotionReader read(enc, list);
  const NeighbourMotion A = (b & 3) ? read(self, b - 1) : read(nb.leftBlocks[b >> 2]);
  const NeighbourMotion B = b >= 4 ? read(self, b - 4) : read(nb.topBlock.mbAddr, nb.topBlock.block + b);
  // C above-right of the partition's last top block, else D above-left of its first.
  const int t = b + W - 1;
  BlockLocation locC{-1, 0};
  if (t == 3) locC = nb.topRightBlock;
  else if (t < 4) locC = {nb.topBlock.mbAddr, nb.topBlock.block + t + 1};
  else if ((AboveRightCodedInside() >> t) & 1) locC = {self, t - 3};
  if (locC.mbAddr < 0) {
    if (b == 0) locC = nb.topLeftBlock;
    else if ((b & 3) == 0) locC = {nb.leftMbAddr, b - 1};
    else if (b < 4) locC = {nb.topBlock.mbAddr, nb.topBlock.block + b - 1};
    else locC = {self, b - 5};
  }
  const NeighbourMotion C = read(locC);
  return ChoosePredictor(A, B, C, r, b, W, H);
}

// The 16x16 predictor of a frame or field picture: for a P macroblock on
// reference 0 the one its analysis kept for the P_Skip test (from the same
// neighbours, coded before it).
[[gnu::always_inline]] inline MotionVector PredictFrame16x16(const MbEngineState& enc, const SliceMbState& slice,
                                                             int list, int32_t r) {
  const CurrentMb& c = slice.cur;
  if (slice.slice_type == SLICE_TYPE_P && list == 0 && slice.pSkipMbAddr == c.mbAddr && r == 0)
    return slice.pSkipPredictor;
  return PredictFrameMotionVector<4, 4>(enc, c, 0, list, r);
}

}  // namespace

namespace {

// PredictMotionVector's body, inlined into StoreAndPredictMotionVector too.
[[gnu::always_inline]] inline void PredictPartition(MbEngineState& enc, SliceMbState& slice, int b, int list, int w,
                                                    int h, MotionVector* mvp, MotionVector* mvd, bool storeMvd) {
  CurrentMb& c = slice.cur;
  const int32_t r = (list ? c.refIdxL1 : c.refIdxL0)->refIdx[b];
  MotionVector p;
  if (!enc.sliceHeader.MbaffFrameFlag) {
    // Each partition shape with its own constant width and height.
    switch (4 * w + h) {
      case 4 * 4 + 4: p = PredictFrame16x16(enc, slice, list, r); break;
      case 4 * 4 + 2: p = PredictFrameMotionVector<4, 2>(enc, c, b, list, r); break;
      case 4 * 2 + 4: p = PredictFrameMotionVector<2, 4>(enc, c, b, list, r); break;
      case 4 * 2 + 2: p = PredictFrameMotionVector<2, 2>(enc, c, b, list, r); break;
      case 4 * 2 + 1: p = PredictFrameMotionVector<2, 1>(enc, c, b, list, r); break;
      case 4 * 1 + 2: p = PredictFrameMotionVector<1, 2>(enc, c, b, list, r); break;
      default: p = PredictFrameMotionVector<1, 1>(enc, c, b, list, r); break;
    }
  } else {
    const MbNeighbours& nb = c.neighbours;
    const int32_t self = static_cast<int32_t>(c.mbAddr);
    const BlockLocation locA = (b & 3) ? BlockLocation{self, b - 1} : nb.leftBlocks[b >> 2];
    const BlockLocation locB = b >= 4 ? BlockLocation{self, b - 4} : BlockLocation{nb.topBlock.mbAddr, nb.topBlock.block + b};
    BlockLocation locC{0, b + w - 1};
    GetTopRightBlock(enc, slice, &locC);
    if (locC.mbAddr < 0) {
      locC.block = b;
      GetTopLeftBlock(enc, slice, &locC);
    }
    const NeighbourMotion A = ReadNeighbour(enc, slice, locA, list);
    const NeighbourMotion B = ReadNeighbour(enc, slice, locB, list);
    const NeighbourMotion C = ReadNeighbour(enc, slice, locC, list);
    p = ChoosePredictor(A, B, C, r, b, w, h);
  }
  const MotionVector mv = (list ? c.mvL1 : c.mvL0)->mv[b];
  const MotionVector d{static_cast<int16_t>(mv.x - p.x), static_cast<int16_t>(mv.y - p.y)};
  if (mvp) *mvp = p;
  if (mvd) *mvd = d;
  if (storeMvd) (list ? c.mvdL1 : c.mvdL0)->mvd[b] = d;
}

}  // namespace

void PredictMotionVector(MbEngineState& enc, SliceMbState& slice, int b, int list, int w, int h, MotionVector* mvp,
                         MotionVector* mvd, bool storeMvd) {
  PredictPartition(enc, slice, b, list, w, h, mvp, mvd, storeMvd);
}

MotionVector PredictMotionVector16x16(MbEngineState& enc, SliceMbState& slice, int list) {
  if (enc.sliceHeader.MbaffFrameFlag) {
    MotionVector p;
    PredictPartition(enc, slice, 0, list, 4, 4, &p, nullptr, false);
    return p;
  }
  const CurrentMb& c = slice.cur;
  return PredictFrame16x16(enc, slice, list, (list ? c.refIdxL1 : c.refIdxL0)->refIdx[0]);
}

void ReadMotionNeighbours(MbEngineState& enc, SliceMbState& slice, int list, MbMotionNeighbours* out) {
  const MbNeighbours& nb = slice.cur.neighbours;
  if (!enc.sliceHeader.MbaffFrameFlag) {
    // The neighbours are coded macroblocks, and those that are intra have
    // reference indices -1 in both lists (FinishIntraMb,
    // MarkPcmMacroblock): a block's index alone tells whether it has a
    // vector, without the macroblock's type.
    // The addresses are read first and each macroblock is tested once (the
    // stores into *out may alias the neighbourhood: read through it, every
    // block reloaded and tested its macroblock's address again).
    const MbRefIndices* refs = enc.refIdx[list];
    const MbMotionVectors* mvs = enc.mvs[list];
    const int32_t left = nb.leftMbAddr, top = nb.topMbAddr, topRight = nb.topRightMbAddr, topLeft = nb.topLeftMbAddr;
    auto read = [&](int32_t mbAddr, int32_t block, NeighbourMotion& n) {
      const int32_t ref = refs[mbAddr].refIdx[block];
      uint32_t bits;
      std::memcpy(&bits, &mvs[mbAddr].mv[block], 4);
      if (ref == -1) bits = 0;
      n.refIdx = ref;
      std::memcpy(&n.mv, &bits, 4);
    };
    const NeighbourMotion absent{NeighbourMotion::kAbsent, {0, 0}};
    if (left >= 0) {
      read(left, 3, out->left0);
      read(left, 11, out->left2);
      read(left, 7, out->leftOf8);  // GetTopLeftBlock of raster block 8
    } else {
      out->left0 = absent;
      out->left2 = absent;
      out->leftOf8 = absent;
    }
    if (top >= 0) {
      read(top, 12, out->top0);
      read(top, 13, out->top1);
      read(top, 14, out->top2);
    } else {
      out->top0 = absent;
      out->top1 = absent;
      out->top2 = absent;
    }
    if (topRight >= 0) read(topRight, 12, out->topRight);
    else out->topRight = absent;
    if (topLeft >= 0) read(topLeft, 15, out->topLeft);
    else out->topLeft = absent;
    return;
  }
  auto read = [&](const BlockLocation& at) { return ReadNeighbour(enc, slice, at, list); };
  out->left0 = read(nb.leftBlocks[0]);
  out->left2 = read(nb.leftBlocks[2]);
  out->top0 = read(nb.topBlock);
  out->top1 = read({nb.topBlock.mbAddr, nb.topBlock.block + 1});
  out->top2 = read({nb.topBlock.mbAddr, nb.topBlock.block + 2});
  out->topRight = read(nb.topRightBlock);
  out->topLeft = read(nb.topLeftBlock);
  BlockLocation d8{0, 8};
  GetTopLeftBlock(enc, slice, &d8);
  out->leftOf8 = read(d8);
}

MotionVector PredictMotionVectorOfFirstPartition(const MbMotionNeighbours& n, int w, int h, int32_t r) {
  // C above-right of the partition's last top block, else D above-left of block 0.
  const NeighbourMotion& aboveRight = w == 4 ? n.topRight : w == 2 ? n.top2 : n.top1;
  return ChoosePredictor(n.left0, n.top0, aboveRight.available() ? aboveRight : n.topLeft, r, 0, w, h);
}

namespace {

// PredictSearchMotionVectors' body; Fresh: every own block of the list but
// block 0 holds index 0 and vector (0, 0), so none of them is read.
template <bool Fresh>
[[gnu::always_inline]] inline void PredictSearchPartitions(MbEngineState& enc, SliceMbState& slice,
                                                           const MbMotionNeighbours& n, int list, SearchPredictors* out) {
  // The locations are those PredictMotionVector finds for each partition.
  const CurrentMb& c = slice.cur;
  const int32_t self = static_cast<int32_t>(c.mbAddr);
  const int8_t* refs = (list ? c.refIdxL1 : c.refIdxL0)->refIdx;
  const int32_t r0 = refs[0], r2 = Fresh ? 0 : refs[2], r8 = Fresh ? 0 : refs[8];
  const NeighbourMotion& c16 = n.topRight.available() ? n.topRight : n.topLeft;
  SearchPredictors p{};
  p.whole = ChoosePredictor(n.left0, n.top0, c16, r0, 0, 4, 4);
  if (enc.partitionSearchLevel == 0) {
    *out = p;
    return;
  }
  const NeighbourMotion& c8 = n.top2.available() ? n.top2 : n.topLeft;  // C of an 8-wide block at raster block 0
  p.quadrant = ChoosePredictor(n.left0, n.top0, c8, r0, 0, 2, 1);
  // The upper 16x8 and the left 8x16 are the 16x16 block and the quadrant
  // unless their own rule picks B or A (a match makes that one available).
  p.halves16x8[0] = n.top0.refIdx == r0 ? n.top0.mv : p.whole;
  p.halves8x16[0] = n.left0.refIdx == r0 ? n.left0.mv : p.quadrant;
  NeighbourMotion self1{0, {0, 0}}, self4{0, {0, 0}};
  if (Fresh) {
  } else if (enc.sliceHeader.MbaffFrameFlag) {
    self1 = ReadNeighbour(enc, slice, {self, 1}, list);
    self4 = ReadNeighbour(enc, slice, {self, 4}, list);
  } else {
    const FrameMotionReader read(enc, list);
    self1 = read(self, 1);
    self4 = read(self, 4);
  }
  p.halves8x16[1] = ChoosePredictor(self1, n.top2, n.topRight.available() ? n.topRight : n.top1, r2, 2, 2, 4);
  // The lower 16x8 has no C inside the macroblock: D, left of block 8, stands in.
  p.halves16x8[1] = ChoosePredictor(n.left2, self4, n.leftOf8, r8, 8, 4, 2);
  if (enc.partitionSearchLevel == 2)
    p.block4x4 = ChoosePredictor(n.left0, n.top0, n.top1.available() ? n.top1 : n.topLeft, r0, 0, 1, 1);
  *out = p;
}

}  // namespace

void PredictSearchMotionVectors(MbEngineState& enc, SliceMbState& slice, const MbMotionNeighbours& n, int list,
                                SearchPredictors* out) {
  PredictSearchPartitions<false>(enc, slice, n, list, out);
}

void PredictSearchMotionVectorsOfFreshMb(MbEngineState& enc, SliceMbState& slice, const MbMotionNeighbours& n,
                                         int list, SearchPredictors* out) {
  PredictSearchPartitions<true>(enc, slice, n, list, out);
}

void PredictSearchMotionVectors(MbEngineState& enc, SliceMbState& slice, int list, SearchPredictors* out) {
  MbMotionNeighbours neighbours;
  ReadMotionNeighbours(enc, slice, list, &neighbours);
  PredictSearchMotionVectors(enc, slice, neighbours, list, out);
}

MotionVector PredictMotionVectorOfSecondHalf(MbEngineState& enc, SliceMbState& slice, const MbMotionNeighbours& n,
                                             bool lower16x8, int list) {
  const CurrentMb& c = slice.cur;
  const int32_t self = static_cast<int32_t>(c.mbAddr);
  const int8_t* refs = (list ? c.refIdxL1 : c.refIdxL0)->refIdx;
  const FrameMotionReader read(enc, list);
  // The lower 16x8 has no C inside the macroblock: D, left of block 8,
  // stands in; the right 8x16's C lies above right of the macroblock, else D
  // above block 1.
  if (lower16x8) return ChoosePredictor(n.left2, read(self, 4), n.leftOf8, refs[8], 8, 4, 2);
  return ChoosePredictor(read(self, 1), n.top2, n.topRight.available() ? n.topRight : n.top1, refs[2], 2, 2, 4);
}

MotionVector PredictQuadrantMotionVector(MbEngineState& enc, SliceMbState& slice, const MbMotionNeighbours& n,
                                         int q, int list) {
  const CurrentMb& c = slice.cur;
  const int32_t self = static_cast<int32_t>(c.mbAddr);
  const int8_t* refs = (list ? c.refIdxL1 : c.refIdxL0)->refIdx;
  auto own = [&](int block) { return ReadNeighbour(enc, slice, {self, block}, list); };
  switch (q) {
    case 1:  // raster block 2: C above-right of the macroblock, else D above block 1
      return ChoosePredictor(own(1), n.top2, n.topRight.available() ? n.topRight : n.top1, refs[2], 2, 2, 2);
    case 2:  // raster block 8: C is block 6
      return ChoosePredictor(n.left2, own(4), own(6), refs[8], 8, 2, 2);
    default:  // raster block 10: no C inside the macroblock, D is block 5
      return ChoosePredictor(own(9), own(6), own(5), refs[10], 10, 2, 2);
  }
}

void PredictQuadrantMotionVectors(const MbMotionNeighbours& n, const MotionVector* mv, const int8_t* ref, uint8_t type,
                                  MotionVector* out) {
  // An own block as ReadNeighbour reads it.
  const bool inter = type >= MBTYPE_P16x16;
  auto own = [&](int q) {
    return NeighbourMotion{ref[q], (ref[q] != -1 && inter) ? mv[q] : MotionVector{0, 0}};
  };
  const NeighbourMotion q0 = own(0), q1 = own(1), q2 = own(2);
  out[1] = ChoosePredictor(q0, n.top2, n.topRight.available() ? n.topRight : n.top1, ref[1], 2, 2, 2);
  out[2] = ChoosePredictor(n.left2, q0, q1, ref[2], 8, 2, 2);
  out[3] = ChoosePredictor(q2, q1, q0, ref[3], 10, 2, 2);
}

void StoreAndPredictMotionVector(const MotionVector* mv, MbEngineState& enc, SliceMbState& slice, int b, int list,
                                 int w, int h, MotionVector* mvp, MotionVector* mvd) {
  if (mv) {
    MotionVector* row = (list ? slice.cur.mvL1 : slice.cur.mvL0)->mv + b;
    const MotionVector v = *mv;
    // Rows of a known width, so that each one is a few plain stores.
    for (int y = 0; y < h; ++y, row += 4) {
      switch (w) {
        case 4: row[3] = v; row[2] = v; [[fallthrough]];
        case 2: row[1] = v; [[fallthrough]];
        default: row[0] = v;
      }
    }
  }
  PredictPartition(enc, slice, b, list, w, h, mvp, mvd, false);
}

bool CheckPSkipMotion(MbEngineState& enc, SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  if (c.refIdxL0->refIdx[0] != 0) return false;
  const MotionVector mv = c.mvL0->mv[0];
  const bool zero = mv.x == 0 && mv.y == 0;
  const bool mbaff = enc.sliceHeader.MbaffFrameFlag;
  if (!mbaff && slice.pSkipMbAddr == c.mbAddr) {
    // As below, from what the analysis kept.
    if (slice.pSkipZero) return zero;
    const MotionVector p = slice.pSkipPredictor;
    const MotionVector mvd{static_cast<int16_t>(mv.x - p.x), static_cast<int16_t>(mv.y - p.y)};
    c.mvdL0->mvd[0] = mvd;
    return mvd.x == 0 && mvd.y == 0;
  }
  const MbNeighbours& nb = c.neighbours;
  const FrameMotionReader read(enc, 0);
  const NeighbourMotion A = mbaff ? ReadNeighbour(enc, slice, nb.leftBlocks[0], 0) : read(nb.leftBlocks[0]);
  const NeighbourMotion B = mbaff ? ReadNeighbour(enc, slice, nb.topBlock, 0) : read(nb.topBlock);
  if (ZeroesPSkip(A) || ZeroesPSkip(B)) return zero;
  MotionVector mvd;
  if (mbaff) {
    PredictMotionVector(enc, slice, 0, 0, 4, 4, nullptr, &mvd, true);
    return mvd.x == 0 && mvd.y == 0;
  }
  // Frame and field pictures: PredictMotionVector of the 16x16 block on
  // reference 0 from the A and B read here; C above right, else above left.
  const NeighbourMotion C = read(nb.topRightBlock.mbAddr >= 0 ? nb.topRightBlock : nb.topLeftBlock);
  const MotionVector p = ChoosePredictor(A, B, C, 0, 0, 4, 4);
  mvd = {static_cast<int16_t>(mv.x - p.x), static_cast<int16_t>(mv.y - p.y)};
  c.mvdL0->mvd[0] = mvd;
  return mvd.x == 0 && mvd.y == 0;
}

}  // namespace SWE
