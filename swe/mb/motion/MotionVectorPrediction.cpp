// Motion-vector predictors of the partitions of the current macroblock and
// the P_Skip test (frame and field pictures).
#include "mb/motion/Motion.h"

namespace SWE {

namespace {

// A neighbouring block's reference index and vector in one list; a
// neighbour outside the picture or slice matches no reference.
struct NeighbourMotion {
  bool available;
  int32_t refIdx;
  MotionVector mv;
};

[[gnu::always_inline]] inline NeighbourMotion ReadNeighbour(const MbEngineState& enc, const SliceMbState& slice, const BlockLocation& at,
                              int list) {
  if (at.mbAddr < 0) return {false, -1, {0, 0}};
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
  return {true, ref, mv};
}

int16_t Median(int16_t a, int16_t b, int16_t c) {
  const int16_t lo = a < b ? a : b, hi = a < b ? b : a;
  return c < lo ? lo : c > hi ? hi : c;
}

}  // namespace

void PredictMotionVector(MbEngineState& enc, SliceMbState& slice, int b, int list, int w, int h, MotionVector* mvp,
                         MotionVector* mvd, bool storeMvd) {
  CurrentMb& c = slice.cur;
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
  const int32_t r = (list ? c.refIdxL1 : c.refIdxL0)->refIdx[b];
  const bool matchA = A.available && A.refIdx == r;
  const bool matchB = B.available && B.refIdx == r;
  const bool matchC = C.available && C.refIdx == r;

  MotionVector p;
  if (!B.available && !C.available) {
    p = A.mv;
  } else if (w == 4 && h == 2 && b == 0 && matchB) {
    p = B.mv;
  } else if (w == 4 && h == 2 && b == 8 && matchA) {
    p = A.mv;
  } else if (w == 2 && h == 4 && b == 0 && matchA) {
    p = A.mv;
  } else if (w == 2 && h == 4 && b == 2 && matchC) {
    p = C.mv;
  } else if (matchA + matchB + matchC == 1) {
    p = matchA ? A.mv : matchB ? B.mv : C.mv;
  } else {
    p = {Median(A.mv.x, B.mv.x, C.mv.x), Median(A.mv.y, B.mv.y, C.mv.y)};
  }
  const MotionVector mv = (list ? c.mvL1 : c.mvL0)->mv[b];
  const MotionVector d{static_cast<int16_t>(mv.x - p.x), static_cast<int16_t>(mv.y - p.y)};
  if (mvp) *mvp = p;
  if (mvd) *mvd = d;
  if (storeMvd) (list ? c.mvdL1 : c.mvdL0)->mvd[b] = d;
}

void StoreAndPredictMotionVector(const MotionVector* mv, MbEngineState& enc, SliceMbState& slice, int b, int list,
                                 int w, int h, MotionVector* mvp, MotionVector* mvd) {
  if (mv) {
    MbMotionVectors* mvs = list ? slice.cur.mvL1 : slice.cur.mvL0;
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) mvs->mv[b + 4 * row + col] = *mv;
  }
  PredictMotionVector(enc, slice, b, list, w, h, mvp, mvd, false);
}

bool CheckPSkipMotion(MbEngineState& enc, SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  if (c.refIdxL0->refIdx[0] != 0) return false;
  const MotionVector mv = c.mvL0->mv[0];
  const bool zero = mv.x == 0 && mv.y == 0;
  const NeighbourMotion A = ReadNeighbour(enc, slice, c.neighbours.leftBlocks[0], 0);
  const NeighbourMotion B = ReadNeighbour(enc, slice, c.neighbours.topBlock, 0);
  if (!A.available || !B.available) return zero;
  if ((A.refIdx == 0 && A.mv.x == 0 && A.mv.y == 0) || (B.refIdx == 0 && B.mv.x == 0 && B.mv.y == 0)) return zero;
  MotionVector mvd;
  PredictMotionVector(enc, slice, 0, 0, 4, 4, nullptr, &mvd, true);
  return mvd.x == 0 && mvd.y == 0;
}

}  // namespace SWE
