// The neighbourhood of macroblocks of MBAFF frames: the neighbouring pairs,
// and the macroblock and sample row that hold a neighbouring location for
// every combination of frame and field pairs.
#include "mb/MbEngine.h"

namespace SWE {

namespace {

inline bool IsFieldMb(const MbEngineState& enc, int32_t mbAddr) {
  return (enc.records[mbAddr].mbFlags & MB_FLAG_FIELD) != 0;
}

BlockLocation LumaBlockAt(const MbLocation& n) {
  return {n.mbAddr, n.mbAddr < 0 ? 0 : 4 * (n.yW / 4) + n.xW / 4};
}

BlockLocation ChromaBlockAt(const MbLocation& n, int plane) {
  return {n.mbAddr, n.mbAddr < 0 ? 0 : 16 + 4 * plane + 2 * (n.yW / 4) + n.xW / 4};
}

}  // namespace

void UpdateMbaffNeighbourAddresses(MbEngineState& enc, SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  MbNeighbours& nb = c.neighbours;
  const int32_t pair = static_cast<int32_t>(c.mbAddr / 2);
  const int32_t w = enc.widthMbs;
  const int32_t x = pair % w, y = pair / w;
  nb.leftMbAddr = x >= 1 ? 2 * (pair - 1) : -1;
  nb.topMbAddr = y >= 1 ? 2 * (pair - w) : -1;
  nb.topRightMbAddr = (y >= 1 && x < w - 1) ? 2 * (pair - w + 1) : -1;
  nb.topLeftMbAddr = (y >= 1 && x >= 1) ? 2 * (pair - w - 1) : -1;
  // Both macroblocks of a pair belong to one slice.
  const uint16_t own = enc.records[c.mbAddr].sliceId;
  for (int32_t* n : {&nb.leftMbAddr, &nb.topMbAddr, &nb.topRightMbAddr, &nb.topLeftMbAddr})
    if (*n >= 0 && enc.records[*n].sliceId != own) *n = -1;
  c.pairCodingInfo = &enc.codingInfo[c.pairMbAddr];
  c.pairRecord = &enc.records[c.pairMbAddr];
}

MbLocation LocateMbaffNeighbour(const MbEngineState& enc, const SliceMbState& slice, int32_t xN, int32_t yN,
                                int32_t maxW, int32_t maxH, int32_t currentField) {
  const CurrentMb& c = slice.cur;
  const MbNeighbours& nb = c.neighbours;
  const bool top = (c.mbAddr & 1) == 0;
  const bool frame = currentField < 0 ? !IsFieldMb(enc, static_cast<int32_t>(c.mbAddr)) : currentField == 0;
  const int32_t self = static_cast<int32_t>(c.mbAddr);
  MbLocation none{-1, 0, 0};
  if (yN > maxH - 1) return none;
  int32_t x = -1;      // the pair holding the location (its top macroblock)
  int32_t n = -1;      // the macroblock
  int32_t yM = 0;
  if (xN >= 0 && xN < maxW && yN >= 0) return {self, xN, yN};
  if (xN > maxW - 1 && yN >= 0) return none;
  if (yN < 0) {  // above, above right (xN > maxW - 1) or above left (xN < 0)
    if (frame && !top) {
      // The bottom macroblock of a frame pair: above it is its own pair's
      // top, above right nothing, above left the left pair's top
      // macroblock's last row; of a field pair the bottom field's row at the
      // middle of the pair (the sample next to the corner, which is where
      // decoders take it).
      if (xN > maxW - 1) return none;
      if (xN >= 0) return {self - 1, xN, yN + maxH};
      x = nb.leftMbAddr;
      const bool leftField = x >= 0 && IsFieldMb(enc, x);
      n = leftField ? x + 1 : x;
      yM = leftField ? (yN + maxH) >> 1 : yN;
    } else {
      // The pair above: its bottom macroblock, except that a top field
      // macroblock takes the top field macroblock of a field pair, and the
      // bottom macroblock of a frame pair at twice the row.
      x = xN < 0 ? nb.topLeftMbAddr : xN > maxW - 1 ? nb.topRightMbAddr : nb.topMbAddr;
      const bool topFieldOverFrame = !frame && top && x >= 0 && !IsFieldMb(enc, x);
      n = frame || !top || topFieldOverFrame ? x + 1 : x;
      yM = topFieldOverFrame ? 2 * yN : yN;
    }
  } else {  // left, 0 <= yN < maxH
    x = nb.leftMbAddr;
    if (x < 0) return none;
    const bool leftField = IsFieldMb(enc, x);
    if (frame) {
      if (top) {
        if (!leftField) {
          n = x;
          yM = yN;
        } else {
          n = x + (yN & 1);
          yM = yN >> 1;
        }
      } else if (!leftField) {
        n = x + 1;
        yM = yN;
      } else {
        n = x + (yN & 1);
        yM = (yN + maxH) >> 1;
      }
    } else if (top) {
      if (!leftField) {
        n = yN < maxH / 2 ? x : x + 1;
        yM = yN < maxH / 2 ? yN << 1 : (yN << 1) - maxH;
      } else {
        n = x;
        yM = yN;
      }
    } else if (!leftField) {
      n = yN < maxH / 2 ? x : x + 1;
      yM = yN < maxH / 2 ? (yN << 1) + 1 : (yN << 1) + 1 - maxH;
    } else {
      n = x + 1;
      yM = yN;
    }
  }
  if (x < 0) return none;
  return {n, (xN + maxW) % maxW, (yM + maxH) % maxH};
}

void UpdateMbaffNeighbourBlocks(MbEngineState& enc, SliceMbState& slice) {
  MbNeighbours& nb = slice.cur.neighbours;
  for (int r = 0; r < 4; ++r) nb.leftBlocks[r] = LumaBlockAt(LocateMbaffNeighbour(enc, slice, -1, 4 * r, 16, 16));
  nb.topBlock = LumaBlockAt(LocateMbaffNeighbour(enc, slice, 0, -1, 16, 16));
  nb.topRightBlock = LumaBlockAt(LocateMbaffNeighbour(enc, slice, 16, -1, 16, 16));
  nb.topLeftBlock = LumaBlockAt(LocateMbaffNeighbour(enc, slice, -1, -1, 16, 16));
  if (enc.hasChroma) {
    for (int r = 0; r < 2; ++r) {
      const MbLocation left = LocateMbaffNeighbour(enc, slice, -1, 4 * r, 8, 8);
      nb.chromaLeftBlocks[r] = ChromaBlockAt(left, 0);
      nb.chromaLeftBlocks[2 + r] = ChromaBlockAt(left, 1);
    }
    const MbLocation above = LocateMbaffNeighbour(enc, slice, 0, -1, 8, 8);
    nb.chromaTopBlocks[0] = ChromaBlockAt(above, 0);
    nb.chromaTopBlocks[1] = ChromaBlockAt(above, 1);
  }
}

int32_t InferredMbFieldFlag(const MbEngineState& enc, const SliceMbState& slice) {
  const MbNeighbours& nb = slice.cur.neighbours;
  if (nb.leftMbAddr >= 0) return IsFieldMb(enc, nb.leftMbAddr) ? 1 : 0;
  if (nb.topMbAddr >= 0) return IsFieldMb(enc, nb.topMbAddr) ? 1 : 0;
  return 0;
}

}  // namespace SWE
