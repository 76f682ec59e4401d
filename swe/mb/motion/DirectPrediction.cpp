// Direct prediction of B macroblocks: the co-located block, spatial and
// temporal direct motion, its luma prediction and the direct evaluation.
#include "mb/motion/Motion.h"

#include "mb/motion/MbaffColocated.h"
#include "mb/motion/PredictorRule.h"
#include "sequence/RefPicList.h"

#include "block/memory/Prefetch.h"
#include "block/sad/Sad.h"

#include <algorithm>
#include <cstring>

namespace SWE {

namespace {

// With direct_8x8_inference the co-located motion of every 4x4 block of an
// 8x8 quadrant is that of the quadrant's corner block: only four distinct
// co-located blocks are found and read. Without it each block reads its own.
// ColocatedSourceIndex numbers the distinct ones (the quadrant, or the raster
// block), ColocatedSourceOfIndex gives the block read for a number.
int ColocatedSourceIndex(bool inferred, int b) { return inferred ? ((b >> 3) << 1) | ((b & 3) >> 1) : b; }

int ColocatedSourceOfIndex(bool inferred, int i) {
  static const int kCorner[4] = {0, 3, 12, 15};
  return inferred ? kCorner[i] : i;
}

// A neighbour's reference indices in both lists as spatial direct reads
// them: unavailable, intra or unused as -1. In MBAFF frames an index of the
// other frame/field kind counts in the current macroblock's units (a field
// list holds each frame twice).
void NeighbourRefIdx(const MbEngineState& enc, const SliceMbState& slice, const BlockLocation& at, int32_t ref[2]) {
  if (at.mbAddr < 0 || enc.records[at.mbAddr].mbType < MBTYPE_P16x16) {
    ref[0] = ref[1] = -1;
    return;
  }
  for (int list = 0; list < 2; ++list) ref[list] = enc.refIdx[list][at.mbAddr].refIdx[at.block];
  if (!enc.sliceHeader.MbaffFrameFlag) return;
  const bool neighbourField = (enc.records[at.mbAddr].mbFlags & MB_FLAG_FIELD) != 0;
  for (int list = 0; list < 2; ++list) {
    if (ref[list] < 0) continue;
    if (slice.fieldPicture && !neighbourField) ref[list] *= 2;
    else if (!slice.fieldPicture && neighbourField) ref[list] >>= 1;
  }
}

// The smallest non-negative of three indices, or -1: a negative one counts
// as the largest unsigned value.
int32_t MinPositive(int32_t a, int32_t b, int32_t c) {
  auto key = [](int32_t v) { return static_cast<uint32_t>(v | (v >> 31)); };
  return static_cast<int32_t>(std::min({key(a), key(b), key(c)}));
}

struct ColocatedMotion {
  bool intra;
  bool fieldMb;      // a field macroblock of an MBAFF frame
  int list;          // the list whose motion the co-located block carries
  int32_t refIdx;    // in that list of the co-located block's slice
  MotionVector mv;
  int16_t sliceNum;
};

ColocatedMotion ReadColocated(const MbColocatedPicture& col, int32_t mbAddr, int block, int vertMvScale) {
  const MbColocatedRecord& r = col.records[mbAddr];
  ColocatedMotion m{r.mbType < MBTYPE_P16x16, (r.mbFlags & MB_FLAG_FIELD) != 0, 0, -1, {0, 0}, r.sliceNum};
  if (m.intra) return m;
  m.refIdx = col.refIdx[0][mbAddr].refIdx[block];
  if (m.refIdx < 0) {
    m.list = 1;
    m.refIdx = col.refIdx[1][mbAddr].refIdx[block];
  }
  m.mv = col.mvs[m.list][mbAddr].mv[block];
  if (vertMvScale == 1) m.mv.y = static_cast<int16_t>(m.mv.y / 2);
  if (vertMvScale == -1) m.mv.y = static_cast<int16_t>(m.mv.y * 2);
  return m;
}

// MBAFF frames: a derivation over a co-located pair of the other kind.
void CountColocatedScale(MbEngineState& enc, int vertMvScale) {
  if (enc.counters == nullptr || vertMvScale == 0) return;
  (vertMvScale > 0 ? enc.counters->directFrameToField : enc.counters->directFieldToFrame)++;
}

// A co-located vector of at most one quarter sample each way (colZeroFlag's test).
bool NearZero(MotionVector mv) { return mv.x >= -1 && mv.x <= 1 && mv.y >= -1 && mv.y <= 1; }

// The 16 reference indices or vectors of a list set to one value, a word at
// a time.
void FillRefs(int8_t* ref, int8_t value) {
  const uint32_t w = static_cast<uint8_t>(value) * 0x01010101u;
  for (int i = 0; i < 16; i += 4) std::memcpy(ref + i, &w, sizeof w);
}

void FillVectors(MotionVector* mv, MotionVector value) {
  const uint32_t w = VectorBits(value);
  for (int b = 0; b < 16; b += 4) {
    std::memcpy(&mv[b], &w, sizeof w);
    std::memcpy(&mv[b + 1], &w, sizeof w);
    std::memcpy(&mv[b + 2], &w, sizeof w);
    std::memcpy(&mv[b + 3], &w, sizeof w);
  }
}

// Whether the 16 reference indices are all the first one's.
bool SameRefs(const int8_t* ref) {
  uint32_t w[4];
  std::memcpy(w, ref, sizeof w);
  const uint32_t first = static_cast<uint8_t>(ref[0]) * 0x01010101u;
  return ((w[0] ^ first) | (w[1] ^ first) | (w[2] ^ first) | (w[3] ^ first)) == 0;
}

// Whether the 16 vectors are all the first one's.
bool SameVectors(const MotionVector* mv) {
  const uint32_t first = VectorBits(mv[0]);
  uint32_t differ = 0;
  for (int b = 0; b < 16; b += 4)
    differ |= (VectorBits(mv[b]) ^ first) | (VectorBits(mv[b + 1]) ^ first) | (VectorBits(mv[b + 2]) ^ first) |
              (VectorBits(mv[b + 3]) ^ first);
  return differ == 0;
}

// Whether every 4x4 block of a co-located inter macroblock carries the
// same reference indices and vectors in both lists (a 16x16 or skipped
// macroblock): then its first block stands for all of them.
bool ColocatedUniform(const MbColocatedPicture& col, int32_t mbAddr) {
  for (int list = 0; list < 2; ++list)
    if (!SameRefs(col.refIdx[list][mbAddr].refIdx) || !SameVectors(col.mvs[list][mbAddr].mv)) return false;
  return true;
}

}  // namespace

Status FindColocatedBlock(const MbEngineState& enc, const SliceMbState& slice, int block, int32_t* mbAddrCol,
                          int* colBlock, int* vertMvScale) {
  const MbColocatedPicture* col = slice.colocated;
  // Frames pair with frames and fields with fields (a sequence keeps its
  // structure): the co-located macroblock sits at the current one's place,
  // in a field picture in the co-located field's half of the arrays; in
  // MBAFF frames the two pairs may be of either kind.
  if (col == nullptr || col->records == nullptr) return SWE_BAD_REFERENCE;
  if (enc.sliceHeader.MbaffFrameFlag) {
    const uint32_t a = slice.cur.mbAddr;
    const bool colFieldPair = (col->records[a].mbFlags & MB_FLAG_FIELD) != 0;
    const MbaffColocated m = LocateMbaffColocated(a, slice.fieldPicture != 0, colFieldPair, col->bottomFieldNearer != 0, block);
    *mbAddrCol = m.mbAddr;
    *colBlock = m.block;
    *vertMvScale = m.vertMvScale;
    return SWE_OK;
  }
  *mbAddrCol = static_cast<int32_t>(slice.cur.mbAddr) + (slice.fieldPicture ? slice.refList[1][0].colocatedShift : 0);
  *colBlock = block;
  *vertMvScale = 0;
  return SWE_OK;
}

namespace {

// The next macroblock's co-located records, which its derivation reads
// first: read cold, the uniformity test over them took several times as
// long as its instructions. The vectors' last bytes too (a macroblock's 64
// bytes are only 16-aligned, so they span two lines), the reference indices
// (the uniformity test's first reads) and the record.
[[gnu::always_inline]] inline void PrefetchNextColocated(const MbColocatedPicture& col, int32_t mbCol) {
  const uintptr_t next = static_cast<uintptr_t>(mbCol + 1);
  for (int list = 0; list < 2; ++list) {
    const uintptr_t mvs = reinterpret_cast<uintptr_t>(col.mvs[list]) + next * sizeof(MbMotionVectors);
    PrefetchLine(mvs);
    PrefetchLine(mvs + sizeof(MbMotionVectors) - 1);
    PrefetchLine(reinterpret_cast<uintptr_t>(col.refIdx[list]) + (next + 1) * sizeof(MbRefIndices) - 1);
  }
  PrefetchLine(reinterpret_cast<uintptr_t>(col.records) + (next + 1) * sizeof(MbColocatedRecord) - 1);
}

// The co-located block of block 0, counted; false (counted too) when there
// is no co-located picture, the only case that fails, and that on the
// first block.
bool FindFirstColocatedBlock(MbEngineState& enc, const SliceMbState& slice, int32_t* mbCol, int* colBlock,
                             int* scale) {
  if (FindColocatedBlock(enc, slice, 0, mbCol, colBlock, scale) != SWE_OK) {
    if (enc.counters) enc.counters->colocatedMissing++;
    return false;
  }
  CountColocatedScale(enc, *scale);
  PrefetchNextColocated(*slice.colocated, *mbCol);
  return true;
}

}  // namespace

bool DeriveSpatialDirect(MbEngineState& enc, SliceMbState& slice, DirectMotion* out, bool* uniform) {
  CurrentMb& c = slice.cur;
  const MbNeighbours& nb = c.neighbours;
  const bool mbaff = enc.sliceHeader.MbaffFrameFlag != 0;
  // Frame and field pictures read the three neighbours once for both the
  // indices and the predictors (an absent neighbour's kAbsent counts as -1
  // in MinPositive).
  DirectNeighbours frameNeighbours;
  int32_t left[2], top[2], corner[2], refIdx[2];
  if (mbaff) {
    const BlockLocation& locC = nb.topRightBlock.mbAddr >= 0 ? nb.topRightBlock : nb.topLeftBlock;
    NeighbourRefIdx(enc, slice, nb.leftBlocks[0], left);
    NeighbourRefIdx(enc, slice, nb.topBlock, top);
    NeighbourRefIdx(enc, slice, locC, corner);
  } else {
    frameNeighbours = ReadDirectNeighbours(enc, slice);
    for (int list = 0; list < 2; ++list) {
      left[list] = frameNeighbours.refIdx[0][list];
      top[list] = frameNeighbours.refIdx[1][list];
      corner[list] = frameNeighbours.refIdx[2][list];
    }
  }
  for (int list = 0; list < 2; ++list) refIdx[list] = MinPositive(left[list], top[list], corner[list]);
  MotionVector pred[2] = {{0, 0}, {0, 0}};
  const bool noNeighbour = refIdx[0] < 0 && refIdx[1] < 0;
  if (noNeighbour) {
    refIdx[0] = refIdx[1] = 0;
  } else {
    for (int list = 0; list < 2; ++list) {
      if (refIdx[list] < 0) continue;
      (list ? c.refIdxL1 : c.refIdxL0)->refIdx[0] = static_cast<int8_t>(refIdx[list]);
      pred[list] = mbaff ? PredictMotionVector16x16(enc, slice, list)
                         : ChoosePredictor(frameNeighbours.motion[0][list], frameNeighbours.motion[1][list],
                                           frameNeighbours.motion[2][list], refIdx[list], 0, 4, 4);
    }
  }
  const MbColocatedPicture* col = slice.colocated;
  const bool inferred = enc.sps.direct_8x8_inference_flag != 0;
  const int sources = inferred ? 4 : 16;
  const uint32_t allSources = (1u << sources) - 1;
  uint32_t zeroMask = 0;  // bit i: distinct source i's co-located block is near zero
  int32_t mbCol = 0;
  int colBlock = 0, scale = 0;
  if (!FindFirstColocatedBlock(enc, slice, &mbCol, &colBlock, &scale)) return false;
  // The moving-block test reads the co-located vector as it was coded
  // (a field macroblock's in field rows), unscaled. A co-located pair of the
  // current macroblock's own kind (always outside MBAFF frames) is read one
  // to one: the current macroblock's place, each block its own position.
  if (scale != kColOneToOne) {
    // The co-located macroblock and block depend on the block.
    for (int i = 0; i < sources; ++i) {
      if (i > 0) FindColocatedBlock(enc, slice, ColocatedSourceOfIndex(inferred, i), &mbCol, &colBlock, &scale);
      const ColocatedMotion m = ReadColocated(*col, mbCol, colBlock, 0);
      if (col->shortTerm && !m.intra && m.refIdx == 0 && NearZero(m.mv)) zeroMask |= 1u << i;
    }
  } else if (!col->shortTerm || col->records[mbCol].mbType < MBTYPE_P16x16) {
    // One co-located macroblock, in the same block positions: no block is near zero.
  } else {
    const int8_t* ref0 = col->refIdx[0][mbCol].refIdx;
    const int8_t* ref1 = col->refIdx[1][mbCol].refIdx;
    auto nearZero = [&](int s) {
      const int list = ref0[s] < 0 ? 1 : 0;
      return (list ? ref1[s] : ref0[s]) == 0 && NearZero(col->mvs[list][mbCol].mv[s]);
    };
    if (ColocatedUniform(*col, mbCol)) {
      zeroMask = nearZero(0) ? allSources : 0;
    } else {
      for (int i = 0; i < sources; ++i)
        if (nearZero(ColocatedSourceOfIndex(inferred, i))) zeroMask |= 1u << i;
    }
  }
  // Each list's reference index serves all blocks; its vectors differ
  // between blocks only where the moving-block test does.
  bool same = true;
  for (int list = 0; list < 2; ++list) {
    const int8_t ref = static_cast<int8_t>(refIdx[list]);
    FillRefs(out->refIdx[list], ref);
    MotionVector* mv = out->mv[list];
    if (noNeighbour || refIdx[list] < 0 || (refIdx[list] == 0 && zeroMask == allSources)) {
      FillVectors(mv, MotionVector{0, 0});
    } else if (refIdx[list] != 0 || zeroMask == 0) {
      FillVectors(mv, pred[list]);
    } else {
      same = false;
      for (int b = 0; b < 16; ++b)
        mv[b] = (zeroMask >> ColocatedSourceIndex(inferred, b)) & 1 ? MotionVector{0, 0} : pred[list];
    }
  }
  if (uniform) *uniform = same;
  return true;
}

namespace {

// Temporal direct motion of one block from its co-located block.
struct TemporalBlock {
  int8_t ref0;
  MotionVector mv0, mv1;
};

// False when the co-located block's reference is in no list 0 of the
// current slice (the derivation fails).
bool DeriveTemporalBlock(const MbColocatedPicture& col, SliceMbState& slice, bool mbaff, const ColocatedMotion& m,
                         TemporalBlock* d) {
  if (m.intra) {
    *d = {0, {0, 0}, {0, 0}};
    return true;
  }
  const bool known = m.refIdx >= 0 && m.refIdx < kMaxRefIdx && m.sliceNum >= 0 && m.sliceNum < kColocatedSlices;
  int8_t ref0 = -1;
  if (known && mbaff)
    ref0 = static_cast<int8_t>(MbaffColocatedRefToList0(col.refToList0[m.sliceNum][m.list], m.refIdx,
                                                        slice.fieldPicture != 0, m.fieldMb));
  else if (known)
    ref0 = col.refToList0[m.sliceNum][m.list][m.refIdx];
  if (ref0 < 0) return false;
  // A field macroblock scales by the distances of its own parity's fields.
  const MbReference& r0 = slice.Ref(0, ref0);
  const int32_t scaleFactor =
      mbaff && slice.fieldPicture
          ? TemporalDirectScale(slice.CurrentMbPoc(), r0.poc, slice.Ref(1, 0).poc, r0.longTerm != 0)
          : slice.directScale[ref0];
  const MotionVector mv0{static_cast<int16_t>((scaleFactor * m.mv.x + 128) >> 8),
                         static_cast<int16_t>((scaleFactor * m.mv.y + 128) >> 8)};
  *d = {ref0, mv0, {static_cast<int16_t>(mv0.x - m.mv.x), static_cast<int16_t>(mv0.y - m.mv.y)}};
  return true;
}

void PutTemporalBlock(DirectMotion* out, int b, const TemporalBlock& d) {
  out->refIdx[1][b] = 0;
  out->refIdx[0][b] = d.ref0;
  out->mv[0][b] = d.mv0;
  out->mv[1][b] = d.mv1;
}

}  // namespace

bool DeriveTemporalDirect(MbEngineState& enc, SliceMbState& slice, DirectMotion* out, bool* uniform) {
  const MbColocatedPicture* col = slice.colocated;
  const bool mbaff = enc.sliceHeader.MbaffFrameFlag != 0;
  int32_t mbCol = 0;
  int colBlock = 0, scale = 0;
  if (!FindFirstColocatedBlock(enc, slice, &mbCol, &colBlock, &scale)) return false;
  // Read one to one (outside MBAFF frames, or over a co-located pair of the
  // current macroblock's kind) the co-located macroblock is the same for
  // every block and a block reads its own position: it is found once, and
  // an intra or uniformly moving one is derived once for all 16 blocks.
  const bool oneToOne = scale == kColOneToOne;
  const bool colUniform = oneToOne && ColocatedUniform(*col, mbCol);
  const bool wholeMb = colUniform || (oneToOne && col->records[mbCol].mbType < MBTYPE_P16x16);
  // The engine counts co-located direct or skipped macroblocks whose blocks move apart.
  if (enc.counters) {
    const int32_t counted = mbaff ? static_cast<int32_t>(slice.cur.mbAddr) : mbCol;
    const uint8_t type = col->records[counted].mbType;
    const bool countedUniform = oneToOne && counted == mbCol ? colUniform : ColocatedUniform(*col, counted);
    if ((type == MBTYPE_SKIP || type == MBTYPE_B_DIRECT_16x16) && !countedUniform)
      enc.counters->colocatedDirectNonUniform++;
  }
  if (wholeMb) {
    TemporalBlock d;
    if (!DeriveTemporalBlock(*col, slice, mbaff, ReadColocated(*col, mbCol, 0, 0), &d)) {
      out->refIdx[1][0] = 0;
      return false;
    }
    FillRefs(out->refIdx[1], 0);
    FillRefs(out->refIdx[0], d.ref0);
    FillVectors(out->mv[0], d.mv0);
    FillVectors(out->mv[1], d.mv1);
    if (uniform) *uniform = true;
    return true;
  }
  // With direct_8x8_inference each of the four distinct co-located blocks
  // is derived once, when the first block that uses it comes up in raster
  // order.
  if (uniform) *uniform = false;
  if (enc.sps.direct_8x8_inference_flag == 0) {
    // Block by block, in raster order.
    for (int b = 0; b < 16; ++b) {
      TemporalBlock d;
      if (!oneToOne && b > 0) FindColocatedBlock(enc, slice, b, &mbCol, &colBlock, &scale);
      if (!DeriveTemporalBlock(*col, slice, mbaff, ReadColocated(*col, mbCol, oneToOne ? b : colBlock, scale), &d)) {
        out->refIdx[1][b] = 0;
        return false;
      }
      PutTemporalBlock(out, b, d);
    }
    return true;
  }
  // With direct_8x8_inference each quadrant's corner block serves its four
  // blocks. The quadrants are derived in the raster order of their first
  // blocks (0, 2, 8, 10); a failure leaves what a block-by-block pass would
  // have: every block before the failing quadrant's first, and that block's
  // list 1 index.
  static const int kFirstBlock[4] = {0, 2, 8, 10};
  TemporalBlock quadrant[4];
  for (int i = 0; i < 4; ++i) {
    const int s = ColocatedSourceOfIndex(true, i);
    if (!oneToOne && i > 0) FindColocatedBlock(enc, slice, s, &mbCol, &colBlock, &scale);
    if (!DeriveTemporalBlock(*col, slice, mbaff, ReadColocated(*col, mbCol, oneToOne ? s : colBlock, scale),
                             &quadrant[i])) {
      for (int b = 0; b < kFirstBlock[i]; ++b) PutTemporalBlock(out, b, quadrant[ColocatedSourceIndex(true, b)]);
      out->refIdx[1][kFirstBlock[i]] = 0;
      return false;
    }
  }
  for (int b = 0; b < 16; ++b) PutTemporalBlock(out, b, quadrant[ColocatedSourceIndex(true, b)]);
  if (uniform) {
    auto same = [&](const TemporalBlock& a, const TemporalBlock& b) {
      return a.ref0 == b.ref0 && VectorBits(a.mv0) == VectorBits(b.mv0) && VectorBits(a.mv1) == VectorBits(b.mv1);
    };
    *uniform = same(quadrant[0], quadrant[1]) && same(quadrant[0], quadrant[2]) && same(quadrant[0], quadrant[3]);
  }
  return true;
}

void PredictDirectLuma(MbEngineState& enc, SliceMbState& slice, const DirectMotion& motion, bool uniform) {
  uint8_t* dst = slice.buffers->directLumaPrediction;
  auto same = [&](int a, int b) {
    return motion.refIdx[0][a] == motion.refIdx[0][b] && motion.refIdx[1][a] == motion.refIdx[1][b] &&
           VectorBits(motion.mv[0][a]) == VectorBits(motion.mv[0][b]) &&
           VectorBits(motion.mv[1][a]) == VectorBits(motion.mv[1][b]);
  };
  // Blocks that move alike are predicted as one: the whole macroblock, an
  // 8x8 block, or single 4x4 blocks.
  auto predict = [&](int b, int size) {
    const int32_t px = 4 * (b & 3), py = 4 * (b >> 2);
    const int8_t r0 = motion.refIdx[0][b], r1 = motion.refIdx[1][b];
    uint8_t* at = dst + 16 * py + px;
    if (r0 >= 0 && r1 >= 0)
      PredictBiLuma(enc, slice, slice.Ref(0, r0), motion.mv[0][b], slice.Ref(1, r1), motion.mv[1][b], px, py,
                    size, size, at);
    else if (r1 >= 0)
      PredictListLuma(enc, slice, slice.Ref(1, r1), motion.mv[1][b], px, py, size, size, at);
    else
      PredictListLuma(enc, slice, slice.Ref(0, r0), motion.mv[0][b], px, py, size, size, at);
  };
  // Kept for the chroma prediction of a direct macroblock, which takes this
  // motion as the luma takes this prediction.
  const bool one = uniform || (SameRefs(motion.refIdx[0]) && SameRefs(motion.refIdx[1]) &&
                               SameVectors(motion.mv[0]) && SameVectors(motion.mv[1]));
  slice.buffers->directMovesAsOne = one;
  if (one) {
    predict(0, 16);
    return;
  }
  for (int q = 0; q < 4; ++q) {
    const int f = 2 * (q & 1) + 8 * (q >> 1);
    if (same(f, f + 1) && same(f, f + 4) && same(f, f + 5)) {
      predict(f, 8);
    } else {
      for (int i : {0, 1, 4, 5}) predict(f + i, 4);
    }
  }
}

bool EvaluateDirectMacroblock(MbEngineState& enc, SliceMbState& slice, uint32_t* sad8x8, DirectMotion* motion) {
  bool uniform = false;
  const bool derived = enc.sliceHeader.direct_spatial_mv_pred_flag ? DeriveSpatialDirect(enc, slice, motion, &uniform)
                                                                    : DeriveTemporalDirect(enc, slice, motion, &uniform);
  if (!derived) {
    if (enc.counters && !enc.sliceHeader.direct_spatial_mv_pred_flag) enc.counters->temporalDirectFailures++;
    std::fill(sad8x8, sad8x8 + 4, kNoResultCost);
    return false;
  }
  PredictDirectLuma(enc, slice, *motion, uniform);
  const int32_t step = RowStep(enc, slice);
  const uint8_t* src = LumaPosition(enc, slice);
  // The next macroblock's source rows: one taken as direct at once runs no
  // search, which would prefetch them.
  PrefetchNextBlockRows(src, step);
  // The four 8x8 SADs in one walk over the macroblock.
  uint16_t split[4];
  ComputeSadSplit8x8(src, step, slice.buffers->directLumaPrediction, 16, split, 0);
  std::copy(split, split + 4, sad8x8);
  return true;
}

}  // namespace SWE
