#pragma once
// The rule that picks a partition's vector predictor from its neighbours A,
// B and C (the median, or the one neighbour on the same reference, or the
// shapes' own choices), and the 16x16 neighbours of spatial direct: inline
// for the callers that run it per macroblock.
#include "mb/motion/Motion.h"

#include <cstring>

namespace SWE {

inline int16_t Median(int16_t a, int16_t b, int16_t c) {
  const int16_t lo = a < b ? a : b, hi = a < b ? b : a;
  return c < lo ? lo : c > hi ? hi : c;
}

// The component-wise median as one 32-bit value: its halves stored apart and
// then read whole (as the predictors are copied) would stall the read until
// both stores are done.
[[gnu::always_inline]] inline MotionVector MedianVector(const MotionVector& a, const MotionVector& b,
                                                        const MotionVector& c) {
  const uint32_t bits = static_cast<uint16_t>(Median(a.x, b.x, c.x)) |
                        static_cast<uint32_t>(static_cast<uint16_t>(Median(a.y, b.y, c.y))) << 16;
  MotionVector v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The predictor of the partition at raster block b, w x h blocks, on
// reference r from its neighbours A (left), B (above) and C (above-right, or
// above-left where that is missing).
[[gnu::always_inline]] inline MotionVector ChoosePredictor(const NeighbourMotion& A, const NeighbourMotion& B,
                                                          const NeighbourMotion& C, int32_t r, int b, int w, int h) {
  // An absent neighbour's index matches no reference.
  const bool matchA = A.refIdx == r;
  const bool matchB = B.refIdx == r;
  const bool matchC = C.refIdx == r;
  MotionVector p;
  if (!B.available() && !C.available()) {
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
    p = MedianVector(A.mv, B.mv, C.mv);
  }
  return p;
}

// The three neighbours of the 16x16 block (A left, B above, C above right or
// else above left) in both lists, read once for spatial direct: each one's
// motion as PredictMotionVector reads it, and its reference index as the
// direct derivation takes it (-1 for an intra macroblock; an absent one's is
// kAbsent). Frame and field pictures (not MBAFF frames). The neighbours are
// coded macroblocks, and intra ones have indices -1 in both lists
// (FinishIntraMb, MarkPcmMacroblock): the index alone gives both, without
// the macroblock's type.
struct DirectNeighbours {
  NeighbourMotion motion[3][2];  // A, B, C by list
  int32_t refIdx[3][2];
};
[[gnu::always_inline]] inline DirectNeighbours ReadDirectNeighbours(const MbEngineState& enc, const SliceMbState& slice) {
  const MbNeighbours& nb = slice.cur.neighbours;
  // C above right, else above left, as PredictMotionVector16x16 finds it.
  const BlockLocation locC = nb.topRightBlock.mbAddr >= 0 ? nb.topRightBlock : nb.topLeftBlock;
  const BlockLocation at[3] = {nb.leftBlocks[0], nb.topBlock, locC};
  DirectNeighbours n;
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) {
    const int32_t a = at[k].mbAddr, block = at[k].block;
    const bool present = a >= 0;
#pragma GCC unroll 2
    for (int list = 0; list < 2; ++list) {
      const int32_t ref = present ? enc.refIdx[list][a].refIdx[block] : NeighbourMotion::kAbsent;
      const MotionVector mv = ref >= 0 ? enc.mvs[list][a].mv[block] : MotionVector{0, 0};
      n.motion[k][list] = {ref, mv};
      n.refIdx[k][list] = ref;
    }
  }
  return n;
}

}  // namespace SWE
