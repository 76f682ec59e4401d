#pragma once
// The CAVLC residual blocks of one macroblock, each with its nC from the
// neighbouring blocks: inline, for the macroblock writer, which codes the
// header and the residual of a macroblock through one local BitRunWriter
// (see BitRunWriter), and for the stream paths in CavlcResidual.cpp.
#include "bitstream/CavlcWriter.h"
#include "mb/MbEngine.h"

#include <cstring>
#include <utility>

namespace SWE {

namespace cavlc_residual {

constexpr int32_t CombineNC(int32_t nA, int32_t nB) {
  if (nA >= 0 && nB >= 0) return (nA + nB + 1) >> 1;
  if (nA >= 0) return nA;
  if (nB >= 0) return nB;
  return 0;
}

// Counts the escapes of the blocks written.
inline void CountEscapes(MbEngineState& enc, uint32_t escapes) {
  if (escapes && enc.counters) enc.counters->levelEscapes += static_cast<long>(escapes);
}

// A block on out, a BitRunWriter (inline: the 27 blocks of a macroblock
// unrolled, each with the tables of its kind) or the stream.
template <bool ChromaDc>
[[gnu::always_inline]] inline uint32_t PutBlock(BitRunWriter& w, const CavlcBlockStats& s, int32_t nC,
                                                uint32_t maxNumCoeff) {
  return PutCavlcBlock(w, s, nC, ChromaDc, maxNumCoeff);
}

template <bool ChromaDc>
inline uint32_t PutBlock(CH264pBs* bs, const CavlcBlockStats& s, int32_t nC, uint32_t maxNumCoeff) {
  return PutCavlcBlock(bs, s, nC, ChromaDc, maxNumCoeff);
}

// Where coeff_token's column starts in kCoeffTokenByNc for the counts nA
// and nB (-1..16, -1 where there is no block) of the blocks left of and
// above a 4x4 block: the column of CombineNC(nA, nB), one table read in
// place of the mean and its tests.
struct CoeffTokenColumnsOfCounts {
  uint8_t first[18 * 18];
};

inline constexpr CoeffTokenColumnsOfCounts kCoeffTokenColumnOfCounts = [] {
  CoeffTokenColumnsOfCounts t{};
  for (int32_t nA = -1; nA <= 16; ++nA)
    for (int32_t nB = -1; nB <= 16; ++nB) t.first[(nA + 1) * 18 + nB + 1] = kCoeffTokenByNc.first[CombineNC(nA, nB)];
  return t;
}();

inline uint32_t CoeffTokenColumnOf(int32_t nA, int32_t nB) {
  return kCoeffTokenColumnOfCounts.first[(nA + 1) * 18 + nB + 1];
}

// A 4x4 block (not chroma DC) whose coeff_token column starts at column.
// Without levels it is its coeff_token alone, which the column gives.
[[gnu::always_inline]] inline void PutEmptyBlock(BitRunWriter& w, uint32_t column) {
  const VlcCode c = kCoeffTokenByNc.codes[column];
  w.Put(c.code, c.length);
}

inline void PutEmptyBlock(CH264pBs* bs, uint32_t column) {
  const VlcCode c = kCoeffTokenByNc.codes[column];
  bs->PutBits(c.code, c.length);
}

// A 4x4 block (not chroma DC) with levels (its own count not 0).
[[gnu::always_inline]] inline uint32_t PutBlockInColumn(BitRunWriter& w, const CavlcBlockStats& s, uint32_t column,
                                                        uint32_t maxNumCoeff) {
  return PutCavlcBlockInColumn(w, s, column, false, maxNumCoeff, true);
}

// The stream's writer takes nC: one of the column's.
inline uint32_t PutBlockInColumn(CH264pBs* bs, const CavlcBlockStats& s, uint32_t column, uint32_t maxNumCoeff) {
  constexpr int32_t kNcOfColumn[4] = {0, 2, 4, 8};
  return PutCavlcBlock(bs, s, kNcOfColumn[column / (17 * 4)], false, maxNumCoeff);
}

// Where the counts of the blocks left of and above each luma block (coding
// order) lie in the 24 of LumaCountsAround: the macroblock's own 16
// (coding order), then the left neighbour's four (by row), then the top
// one's (by column).
struct LumaNeighbourIndices {
  uint8_t left[16];
  uint8_t above[16];
};

inline constexpr LumaNeighbourIndices kLumaNeighbourIndices = [] {
  LumaNeighbourIndices t{};
  for (int k = 0; k < 16; ++k) {
    const int r = LumaBlockCodingOrder[k], row = r >> 2, col = r & 3;
    t.left[k] = static_cast<uint8_t>(col > 0 ? LumaBlockCodingOrder[r - 1] : 16 + row);
    t.above[k] = static_cast<uint8_t>(row > 0 ? LumaBlockCodingOrder[r - 4] : 20 + col);
  }
  return t;
}();

// The blocks of each set bit of groups (an 8x8 block's four, coding order).
inline constexpr uint16_t kBlocksOfGroups[16] = {
    0x0000, 0x000F, 0x00F0, 0x00FF, 0x0F00, 0x0F0F, 0x0FF0, 0x0FFF,
    0xF000, 0xF00F, 0xF0F0, 0xF0FF, 0xFF00, 0xFF0F, 0xFFF0, 0xFFFF};

// The luma blocks of a macroblock on out, a BitRunWriter or the stream: the
// blocks of the groups set in one loop, each with its coeff_token column
// from the counts left of and above it in around (see
// LumaNeighbourIndices); a block whose own count there is 0 takes the
// column's empty code without reading its record. One block coder in a
// loop, not one inline per block: sixteen of them made the macroblock
// writer too large for the instruction cache.
template <typename Out>
[[gnu::always_inline]] inline uint32_t PutLumaBlocks(Out& out, const CavlcBlockStats* stats, bool intra16x16,
                                                     uint32_t groups, const int8_t* around) {
  uint32_t escapes = 0;
  if (intra16x16) escapes += PutBlock<false>(out, stats[kLumaDcBlock], CombineNC(around[16], around[20]), 16);
  const uint32_t maxNumCoeff = intra16x16 ? 15 : 16;
  for (uint32_t blocks = kBlocksOfGroups[groups & 15]; blocks; blocks &= blocks - 1) {
    const int k = __builtin_ctz(blocks);
    const uint32_t column =
        CoeffTokenColumnOf(around[kLumaNeighbourIndices.left[k]], around[kLumaNeighbourIndices.above[k]]);
    if (around[k] == 0) PutEmptyBlock(out, column);
    else escapes += PutBlockInColumn(out, stats[k], column, maxNumCoeff);
  }
  return escapes;
}

// Where the counts of the blocks left of and above each chroma AC block
// (plane k / 4, quarter k % 4) lie in the 16 of ChromaCountsAround: the
// macroblock's own 8, then the left neighbour's (by plane and row), then the
// top one's (by plane and column).
struct ChromaNeighbourIndices {
  uint8_t left[8];
  uint8_t above[8];
};

inline constexpr ChromaNeighbourIndices kChromaNeighbourIndices = [] {
  ChromaNeighbourIndices t{};
  for (int k = 0; k < 8; ++k) {
    const int plane = k / 4, q = k % 4;
    t.left[k] = static_cast<uint8_t>((q & 1) ? k - 1 : 8 + 2 * plane + (q >> 1));
    t.above[k] = static_cast<uint8_t>(q >= 2 ? k - 2 : 12 + 2 * plane + (q & 1));
  }
  return t;
}();

// The chroma DC blocks, then with withAc the AC blocks of both planes in one
// loop (their columns from the counts in around, see ChromaNeighbourIndices;
// the empty ones as in PutLumaBlocks).
template <typename Out>
[[gnu::always_inline]] inline uint32_t PutChromaBlocks(Out& out, const CavlcBlockStats* stats, bool withAc,
                                                       const int8_t* around) {
  uint32_t escapes = PutBlock<true>(out, stats[kCbDcBlock], -1, 4);
  escapes += PutBlock<true>(out, stats[kCrDcBlock], -1, 4);
  if (!withAc) return escapes;
  for (int k = 0; k < 8; ++k) {
    const uint32_t column =
        CoeffTokenColumnOf(around[kChromaNeighbourIndices.left[k]], around[kChromaNeighbourIndices.above[k]]);
    if (around[k] == 0) PutEmptyBlock(out, column);
    else escapes += PutBlockInColumn(out, stats[16 + k], column, 15);
  }
  return escapes;
}

// The counts of n blocks of a neighbouring macroblock (blocks: their
// indices there), all -1 where there is none.
template <int N>
[[gnu::always_inline]] inline void CountsOf(const uint8_t* counts, int32_t mbAddr, const uint8_t (&blocks)[N],
                                            int8_t* out) {
  if (mbAddr < 0) {
    for (int i = 0; i < N; ++i) out[i] = -1;
    return;
  }
  for (int i = 0; i < N; ++i) out[i] = counts[blocks[i]];
}

// Outside MBAFF frames the blocks next to a macroblock are those of its
// left neighbour's right column and its top neighbour's bottom row (coding
// order), as UpdateMbNeighbourBlocks sets them.
constexpr uint8_t kLumaRightColumn[4] = {5, 7, 13, 15};
constexpr uint8_t kLumaBottomRow[4] = {10, 11, 14, 15};
constexpr uint8_t kChromaRightColumns[2][2] = {{1, 3}, {5, 7}};
constexpr uint8_t kChromaBottomRows[2][2] = {{2, 3}, {6, 7}};

// The counts of the luma blocks left of and above the macroblock, -1 where
// there is none: the left ones by row in edge[0..3], the top ones by column
// in edge[4..7].
[[gnu::always_inline]] inline void LumaNeighbourCounts(const SliceMbState& slice, const MbEngineState& enc, int8_t* edge) {
  const MbNeighbours& nb = slice.cur.neighbours;
  const MbCoeffCounts* counts = enc.coeffCounts;
  if (!enc.sliceHeader.MbaffFrameFlag) {
    CountsOf(counts[nb.leftMbAddr < 0 ? 0 : nb.leftMbAddr].lumaCounts, nb.leftMbAddr, kLumaRightColumn, edge);
    CountsOf(counts[nb.topMbAddr < 0 ? 0 : nb.topMbAddr].lumaCounts, nb.topMbAddr, kLumaBottomRow, edge + 4);
    return;
  }
  for (int i = 0; i < 4; ++i) {
    const BlockLocation& l = nb.leftBlocks[i];
    edge[i] = static_cast<int8_t>(l.mbAddr >= 0 ? counts[l.mbAddr].lumaCounts[LumaBlockCodingOrder[l.block]] : -1);
  }
  if (nb.topBlock.mbAddr >= 0) {
    const uint8_t* above = counts[nb.topBlock.mbAddr].lumaCounts;
    const uint8_t* order = LumaBlockCodingOrder + nb.topBlock.block;
    for (int i = 0; i < 4; ++i) edge[4 + i] = static_cast<int8_t>(above[order[i]]);
  } else {
    for (int i = 0; i < 4; ++i) edge[4 + i] = -1;
  }
}

// The same for the chroma AC blocks: the left ones by plane and row in
// edge[0..3], the top ones by plane and column in edge[4..7].
[[gnu::always_inline]] inline void ChromaNeighbourCounts(const SliceMbState& slice, const MbEngineState& enc, int8_t* edge) {
  const MbNeighbours& nb = slice.cur.neighbours;
  if (!enc.sliceHeader.MbaffFrameFlag) {
    const uint8_t* leftCounts = enc.coeffCounts[nb.leftMbAddr < 0 ? 0 : nb.leftMbAddr].chromaCounts;
    const uint8_t* topCounts = enc.coeffCounts[nb.topMbAddr < 0 ? 0 : nb.topMbAddr].chromaCounts;
    for (int plane = 0; plane < 2; ++plane) {
      CountsOf(leftCounts, nb.leftMbAddr, kChromaRightColumns[plane], edge + 2 * plane);
      CountsOf(topCounts, nb.topMbAddr, kChromaBottomRows[plane], edge + 4 + 2 * plane);
    }
    return;
  }
  for (int plane = 0; plane < 2; ++plane) {
    for (int i = 0; i < 2; ++i) {
      const BlockLocation& l = nb.chromaLeftBlocks[2 * plane + i];
      const BlockLocation& t = nb.chromaTopBlocks[plane];
      edge[2 * plane + i] = static_cast<int8_t>(l.mbAddr >= 0 ? enc.coeffCounts[l.mbAddr].chromaCounts[l.block - 16] : -1);
      edge[4 + 2 * plane + i] =
          static_cast<int8_t>(t.mbAddr >= 0 ? enc.coeffCounts[t.mbAddr].chromaCounts[t.block - 16 + i] : -1);
    }
  }
}

// The counts PutLumaBlocks and PutChromaBlocks take: the macroblock's own,
// then those around it.
[[gnu::always_inline]] inline void LumaCountsAround(const SliceMbState& slice, const MbEngineState& enc, int8_t (&around)[24]) {
  std::memcpy(around, slice.cur.coeffCounts->lumaCounts, 16);
  LumaNeighbourCounts(slice, enc, around + 16);
}

[[gnu::always_inline]] inline void ChromaCountsAround(const SliceMbState& slice, const MbEngineState& enc, int8_t (&around)[16]) {
  std::memcpy(around, slice.cur.coeffCounts->chromaCounts, 8);
  ChromaNeighbourCounts(slice, enc, around + 8);
}

}  // namespace cavlc_residual

// The residual of a macroblock through a BitRunWriter with room for
// kMaxCavlcResidualBytes: the luma blocks as PutLumaCavlcBlocks writes
// them, then with chromaCbp 1 or 2 the chroma blocks as
// PutChromaCavlcBlocks (AC with 2).
[[gnu::always_inline]] inline void PutMacroblockCavlcBlocks(BitRunWriter& w, SliceMbState& slice, MbEngineState& enc,
                                                            bool intra16x16, uint32_t groups, uint32_t chromaCbp) {
  using namespace cavlc_residual;
  uint32_t escapes = 0;
  if (groups != 0) {
    int8_t around[24];
    LumaCountsAround(slice, enc, around);
    escapes = PutLumaBlocks(w, slice.cavlcStats, intra16x16, groups, around);
  } else if (intra16x16) {
    // The DC block alone: the counts of blocks 0's neighbours only.
    const MbNeighbours& nb = slice.cur.neighbours;
    int32_t nA, nB;
    if (!enc.sliceHeader.MbaffFrameFlag) {
      nA = nb.leftMbAddr < 0 ? -1 : enc.coeffCounts[nb.leftMbAddr].lumaCounts[kLumaRightColumn[0]];
      nB = nb.topMbAddr < 0 ? -1 : enc.coeffCounts[nb.topMbAddr].lumaCounts[kLumaBottomRow[0]];
    } else {
      int8_t edge[8];
      LumaNeighbourCounts(slice, enc, edge);
      nA = edge[0];
      nB = edge[4];
    }
    escapes = PutBlock<false>(w, slice.cavlcStats[kLumaDcBlock], CombineNC(nA, nB), 16);
  }
  if (chromaCbp != 0) {
    int8_t around[16] = {};
    if (chromaCbp == 2) ChromaCountsAround(slice, enc, around);
    escapes += PutChromaBlocks(w, slice.cavlcStats, chromaCbp == 2, around);
  }
  CountEscapes(enc, escapes);
}


}  // namespace SWE
