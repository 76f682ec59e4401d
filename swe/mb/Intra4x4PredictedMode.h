#pragma once
// The predicted intra 4x4 mode of block k (coding order): the lesser of the
// modes of the blocks left of and above it, 2 where either lies outside the
// picture or slice. Inline for the mode decision and both macroblock
// writers, which each ask it for every block of the macroblock.
#include "mb/MbEngine.h"

#include <cstdint>

namespace SWE {

inline int PredictedIntra4x4Mode(const MbEngineState& enc, const SliceMbState& slice, int k, const int8_t* ownModes) {
  const MbNeighbours& nb = slice.cur.neighbours;
  const int r = LumaBlockCodingOrder[k];
  int left, above;
  if (r % 4 == 0) {
    const BlockLocation& l = nb.leftBlocks[r / 4];
    left = l.mbAddr < 0 ? -1 : enc.intraModes[l.mbAddr].modes[LumaBlockCodingOrder[l.block]];
  } else {
    left = ownModes[LumaBlockCodingOrder[r - 1]];
  }
  if (r < 4) {
    const BlockLocation& t = nb.topBlock;
    above = t.mbAddr < 0 ? -1 : enc.intraModes[t.mbAddr].modes[LumaBlockCodingOrder[t.block + r]];
  } else {
    above = ownModes[LumaBlockCodingOrder[r - 4]];
  }
  if (left < 0 || above < 0) return 2;
  return left < above ? left : above;
}

}  // namespace SWE
