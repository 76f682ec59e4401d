// Per-macroblock pointers and the neighbourhood of frame and field pictures.
#include "mb/MbEngine.h"

#include "block/memory/Prefetch.h"

#include <cstring>

namespace SWE {

void FillPlaneOffsets(MbEngineState& enc, int32_t frameHeightMbs, int32_t structure) {
  const int32_t w = enc.widthMbs;
  const uint32_t pitch = static_cast<uint32_t>(enc.pitch);
  const int32_t n = w * frameHeightMbs;
  const int32_t perField = n / 2;
  const int32_t fieldRows = frameHeightMbs / 2;
  enc.largestSearchDown = 0;
  for (int32_t a = 0; a < n; ++a) {
    const uint32_t x = static_cast<uint32_t>(a % w), y = static_cast<uint32_t>(a / w);
    // Field pictures: the second field's addresses follow the first's, and
    // the second (bottom) field starts on the frame's second row.
    const uint32_t secondField = perField > 0 && a >= perField ? 1u : 0u;
    const uint32_t fieldY = static_cast<uint32_t>((perField > 0 ? a % perField : 0) / w);
    // MBAFF frames: pair a / 2 in raster order, top and bottom macroblock.
    const uint32_t pairX = static_cast<uint32_t>((a / 2) % w), pairY = static_cast<uint32_t>((a / 2) / w);
    const uint32_t bottom = static_cast<uint32_t>(a & 1);
    MbPlaneOffsets& o = enc.planeOffsets[a];
    o.luma[0] = 16 * y * pitch + 16 * x;
    o.luma[1] = 32 * fieldY * pitch + 16 * x + secondField * pitch;
    o.luma[2] = 32 * pairY * pitch + 16 * pairX + bottom * 16 * pitch;
    o.luma[3] = 32 * pairY * pitch + 16 * pairX + bottom * pitch;
    o.chroma[0] = 8 * y * pitch + 8 * x;
    o.chroma[1] = 16 * fieldY * pitch + 8 * x + secondField * pitch;
    o.chroma[2] = 16 * pairY * pitch + 8 * pairX + bottom * 8 * pitch;
    o.chroma[3] = 16 * pairY * pitch + 8 * pairX + bottom * pitch;
    // The search limits in the rows of the pictures the macroblock is coded
    // in: frame rows, field rows, or the frame rows of an MBAFF frame
    // macroblock (its field macroblocks take theirs from MbSearchLimits).
    int32_t col = static_cast<int32_t>(x), row = static_cast<int32_t>(y), rows = frameHeightMbs;
    if (structure == STRUCTURE_FIELD_PAIRS) {
      row = static_cast<int32_t>(fieldY);
      rows = fieldRows;
    } else if (structure == STRUCTURE_MBAFF) {
      col = static_cast<int32_t>(pairX);
      row = static_cast<int32_t>(2 * pairY + bottom);
    }
    o.searchLimits[0] = col == 0 ? 16 : 31;
    o.searchLimits[1] = col == w - 1 ? 16 : 31;
    o.searchLimits[2] = row == 0 ? 16 : 31;
    o.searchLimits[3] = row == rows - 1 ? 16 : 31;
    if (o.searchLimits[3] > enc.largestSearchDown) enc.largestSearchDown = o.searchLimits[3];
  }
  for (int field = 0; field < 2; ++field) {
    const int32_t row = enc.pitch * 4 * (field + 1);
    int32_t* s = enc.blockStepOffsets[field];
    for (int k = 0; k < 16; ++k) {
      if (k % 2 == 0) s[k] = 4;
      else if (k == 1 || k == 5 || k == 9 || k == 13) s[k] = row - 4;
      else if (k == 3 || k == 11) s[k] = 4 - row;
      else s[k] = row - 12;  // k == 7 (15 is never used)
    }
    for (int k = 16; k < 24; ++k) s[k] = (k % 2 == 0) ? 4 : row - 4;
  }
}

void MbaffFieldSearchLimits(const MbEngineState& enc, const SliceMbState& slice, uint8_t* limits) {
  // Both macroblocks of a field pair span the pair's rows of their field.
  const int32_t pairRow = slice.cur.mbY / 2, pairRows = enc.heightMbs / 2;
  limits[2] = pairRow == 0 ? 16 : 31;
  limits[3] = pairRow == pairRows - 1 ? 16 : 31;
}

namespace {

[[gnu::always_inline]] inline void LoadPointers(MbEngineState& enc, CurrentMb& c, uint32_t pairMbAddr) {
  const uint32_t a = c.mbAddr;
  c.pairMbAddr = pairMbAddr;
  c.codingInfo = &enc.codingInfo[a];
  c.pairCodingInfo = &enc.codingInfo[pairMbAddr];
  c.record = &enc.records[a];
  c.pairRecord = &enc.records[pairMbAddr];
  c.coeffCounts = &enc.coeffCounts[a];
  c.intraModes = &enc.intraModes[a];
  c.mvL0 = &enc.mvs[0][a];
  c.mvL1 = &enc.mvs[1][a];
  c.mvdL0 = &enc.mvds[0][a];
  c.mvdL1 = &enc.mvds[1][a];
  c.refIdxL0 = &enc.refIdx[0][a];
  c.refIdxL1 = &enc.refIdx[1][a];
  c.planeOffsets = &enc.planeOffsets[a];
}

// The neighbouring macroblocks of a frame or field picture.
[[gnu::always_inline]] inline void FrameNeighbourAddresses(const MbEngineState& enc, CurrentMb& c) {
  MbNeighbours& nb = c.neighbours;
  const int32_t a = static_cast<int32_t>(c.mbAddr);
  const int32_t w = enc.widthMbs;
  const int32_t x = c.mbX, y = c.mbY;
  nb.leftMbAddr = x >= 1 ? a - 1 : -1;
  nb.topMbAddr = y >= 1 ? a - w : -1;
  nb.topRightMbAddr = (y >= 1 && x < w - 1) ? a - w + 1 : -1;
  nb.topLeftMbAddr = (y >= 1 && x >= 1) ? a - w - 1 : -1;
  if (enc.numSlices > 1 || enc.fieldIndex != 0) {
    const uint16_t own = enc.records[a].sliceId;
    int32_t* all[4] = {&nb.leftMbAddr, &nb.topMbAddr, &nb.topRightMbAddr, &nb.topLeftMbAddr};
    for (int32_t* n : all) {
      if (*n >= 0 && enc.records[*n].sliceId != own) *n = -1;
    }
  }
}

// The blocks next to a macroblock of a frame or field picture: their
// numbers are the same for every macroblock, their macroblocks those of
// FrameNeighbourAddresses.
[[gnu::always_inline]] inline void FrameNeighbourBlockNumbers(MbNeighbours& nb) {
  for (int r = 0; r < 4; ++r) nb.leftBlocks[r].block = 4 * r + 3;
  nb.topBlock.block = 12;
  nb.topRightBlock.block = 12;
  nb.topLeftBlock.block = 15;
  nb.chromaLeftBlocks[0].block = 17;
  nb.chromaLeftBlocks[1].block = 19;
  nb.chromaLeftBlocks[2].block = 21;
  nb.chromaLeftBlocks[3].block = 23;
  nb.chromaTopBlocks[0].block = 18;
  nb.chromaTopBlocks[1].block = 22;
}

[[gnu::always_inline]] inline void FrameNeighbourBlockAddresses(const MbEngineState& enc, MbNeighbours& nb) {
  for (int r = 0; r < 4; ++r) nb.leftBlocks[r].mbAddr = nb.leftMbAddr;
  nb.topBlock.mbAddr = nb.topMbAddr;
  nb.topRightBlock.mbAddr = nb.topRightMbAddr;
  nb.topLeftBlock.mbAddr = nb.topLeftMbAddr;
  if (enc.hasChroma) {
    for (int r = 0; r < 4; ++r) nb.chromaLeftBlocks[r].mbAddr = nb.leftMbAddr;
    nb.chromaTopBlocks[0].mbAddr = nb.topMbAddr;
    nb.chromaTopBlocks[1].mbAddr = nb.topMbAddr;
  }
}

// The records the next macroblock reads first, a picture after their last
// use (its own, and those of the row above that it is the first to read:
// its top macroblock's coding records, in P and B slices its top-right's
// motion), fetched a macroblock ahead: the first reads of each would
// otherwise wait for its lines. The last byte of each next record: its
// first lies in this one's last line unless the record starts a line.
// (Addresses as integers: past the picture's last macroblock there is no
// array.)
template <typename T>
[[gnu::always_inline]] inline void PrefetchRecord(const T* array, int32_t index, uintptr_t offset = sizeof(T) - 1) {
  PrefetchLine(reinterpret_cast<uintptr_t>(array) + static_cast<uintptr_t>(index) * sizeof(T) + offset);
}

[[gnu::always_inline]] inline void PrefetchNextMbRecords(const MbEngineState& enc, const SliceMbState& slice) {
  const CurrentMb& c = slice.cur;
  const int32_t next = static_cast<int32_t>(c.mbAddr) + 1;
  PrefetchRecord(enc.records, next);
  PrefetchRecord(enc.codingInfo, next);
  PrefetchRecord(enc.coeffCounts, next);
  PrefetchRecord(enc.intraModes, next);
  if (c.mbY < 1) return;
  const int32_t top = next - enc.widthMbs;
  PrefetchRecord(enc.codingInfo, top);
  PrefetchRecord(enc.coeffCounts, top);
  if (slice.slice_type == SLICE_TYPE_I) return;
  // The bottom row of the top-right macroblock: its vectors 12..15 lie in
  // one line, and so do its reference indices.
  PrefetchRecord(enc.records, top + 1);
  const int lists = slice.slice_type == SLICE_TYPE_B ? 2 : 1;
  for (int list = 0; list < lists; ++list) {
    PrefetchRecord(enc.mvs[list], top + 1, 12 * sizeof(MotionVector));
    PrefetchRecord(enc.refIdx[list], top + 1, 12);
  }
}

}  // namespace

void LoadCurrentMbPointers(MbEngineState& enc, SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  LoadPointers(enc, c, enc.sliceHeader.MbaffFrameFlag ? (c.mbAddr ^ 1u) : (c.mbAddr & ~1u));
}

void UpdateMbNeighbourAddresses(MbEngineState& enc, SliceMbState& slice) {
  if (enc.sliceHeader.MbaffFrameFlag) {
    UpdateMbaffNeighbourAddresses(enc, slice);
    return;
  }
  CurrentMb& c = slice.cur;
  FrameNeighbourAddresses(enc, c);
  c.pairCodingInfo = &enc.codingInfo[c.pairMbAddr];
  c.pairRecord = &enc.records[c.pairMbAddr];
}

void UpdateMbNeighbourBlocks(MbEngineState& enc, SliceMbState& slice) {
  if (enc.sliceHeader.MbaffFrameFlag) {
    UpdateMbaffNeighbourBlocks(enc, slice);
    return;
  }
  FrameNeighbourBlockNumbers(slice.cur.neighbours);
  FrameNeighbourBlockAddresses(enc, slice.cur.neighbours);
}

void SetFrameNeighbourBlockNumbers(SliceMbState& slice) { FrameNeighbourBlockNumbers(slice.cur.neighbours); }

void LoadCurrentMbAndNeighbours(MbEngineState& enc, SliceMbState& slice) {
  CurrentMb& c = slice.cur;
  LoadPointers(enc, c, c.mbAddr & ~1u);
  PrefetchNextMbRecords(enc, slice);
  FrameNeighbourAddresses(enc, c);
  FrameNeighbourBlockAddresses(enc, c.neighbours);
}

void GetTopLeftBlock(MbEngineState& enc, SliceMbState& slice, BlockLocation* loc) {
  const MbNeighbours& nb = slice.cur.neighbours;
  const int32_t b = loc->block;
  if (b == 0) {
    *loc = nb.topLeftBlock;
  } else if (b % 4 == 0) {
    if (enc.sliceHeader.MbaffFrameFlag) {
      // The sample above-left of the block's first one, in the left pair.
      const MbLocation n = LocateMbaffNeighbour(enc, slice, -1, b - 1, 16, 16);
      *loc = {n.mbAddr, 4 * (n.yW / 4) + 3};
    } else {
      *loc = {nb.leftMbAddr, b - 1};
    }
  } else if (b < 4) {
    *loc = {nb.topBlock.mbAddr, nb.topBlock.block + b - 1};
  } else {
    *loc = {static_cast<int32_t>(slice.cur.mbAddr), b - 5};
  }
}

void GetTopRightBlock(MbEngineState&, SliceMbState& slice, BlockLocation* loc) {
  // Above-right inside the macroblock is coded already, by coding index.
  static const uint8_t kCoded[16] = {1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0};
  const MbNeighbours& nb = slice.cur.neighbours;
  const int32_t b = loc->block;
  if (b == 3) *loc = nb.topRightBlock;
  else if (b < 4) *loc = {nb.topBlock.mbAddr, nb.topBlock.block + b + 1};
  else if (kCoded[LumaBlockCodingOrder[b]] && b % 4 != 3) *loc = {static_cast<int32_t>(slice.cur.mbAddr), b - 3};
  else *loc = {-1, b};
}

}  // namespace SWE
