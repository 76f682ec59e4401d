#pragma once
// The CAVLC residual blocks of one macroblock, each with its nC from the
// neighbouring blocks: inline, for the macroblock writer, which codes the
// header and the residual of a macroblock through one local BitRunWriter
// (see BitRunWriter), and for the stream paths in CavlcResidual.cpp.
#include "bitstream/CavlcWriter.h"
#include "mb/MbEngine.h"

#include <utility>

namespace SWE {

namespace cavlc_residual {

inline int32_t CombineNC(int32_t nA, int32_t nB) {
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

// One luma block (coding order) of the groups set, its nC from the blocks
// left of and above it: inside the macroblock its own counts (known at
// compile time to be there), at its edges those around it, -1 where there
// is none.
template <int Block, typename Out>
[[gnu::always_inline]] inline uint32_t PutLumaBlock(Out& out, const CavlcBlockStats* stats, uint32_t groups,
                                                    uint32_t maxNumCoeff, const int32_t* left, const int32_t* top,
                                                    const uint8_t* own) {
  if (!((groups >> (Block / 4)) & 1)) return 0;
  constexpr int r = LumaBlockCodingOrder[Block];
  constexpr int row = r >> 2, col = r & 3;
  int32_t nC;
  if constexpr (row > 0 && col > 0) {
    nC = (own[LumaBlockCodingOrder[r - 1]] + own[LumaBlockCodingOrder[r - 4]] + 1) >> 1;
  } else {
    const int32_t nA = col > 0 ? own[LumaBlockCodingOrder[col > 0 ? r - 1 : r]] : left[row];
    const int32_t nB = row > 0 ? own[LumaBlockCodingOrder[row > 0 ? r - 4 : r]] : top[col];
    nC = CombineNC(nA, nB);
  }
  return PutBlock<false>(out, stats[Block], nC, maxNumCoeff);
}

template <typename Out, int... Blocks>
[[gnu::always_inline]] inline uint32_t PutLumaAcBlocks(Out& out, const CavlcBlockStats* stats, uint32_t groups,
                                                       uint32_t maxNumCoeff, const int32_t* left, const int32_t* top,
                                                       const uint8_t* own, std::integer_sequence<int, Blocks...>) {
  return (PutLumaBlock<Blocks>(out, stats, groups, maxNumCoeff, left, top, own) + ...);
}

// The luma blocks of a macroblock on out, a BitRunWriter or the stream.
template <typename Out>
[[gnu::always_inline]] inline uint32_t PutLumaBlocks(Out& out, const CavlcBlockStats* stats, bool intra16x16, uint32_t groups, const int32_t* left,
                       const int32_t* top, const uint8_t* own) {
  uint32_t escapes = 0;
  if (intra16x16) escapes += PutBlock<false>(out, stats[kLumaDcBlock], CombineNC(left[0], top[0]), 16);
  return escapes + PutLumaAcBlocks(out, stats, groups, intra16x16 ? 15 : 16, left, top, own,
                                   std::make_integer_sequence<int, 16>());
}

// One chroma AC block (plane Block / 4, quarter Block % 4), its nC from
// the blocks left of and above it: inside the macroblock its own counts,
// at its edges those around it (-1 where there is none).
template <int Block, typename Out>
[[gnu::always_inline]] inline uint32_t PutChromaAcBlock(Out& out, const CavlcBlockStats* stats,
                                                        const int32_t (*left)[2], const int32_t (*top)[2],
                                                        const uint8_t* own) {
  constexpr int plane = Block / 4, q = Block % 4;
  int32_t nC;
  if constexpr (q == 3) {
    nC = (own[Block - 1] + own[Block - 2] + 1) >> 1;
  } else {
    const int32_t nA = (q & 1) ? own[(q & 1) ? Block - 1 : Block] : left[plane][q >> 1];
    const int32_t nB = q >= 2 ? own[q >= 2 ? Block - 2 : Block] : top[plane][q & 1];
    nC = CombineNC(nA, nB);
  }
  return PutBlock<false>(out, stats[16 + Block], nC, 15);
}

template <typename Out, int... Blocks>
[[gnu::always_inline]] inline uint32_t PutChromaAcBlocks(Out& out, const CavlcBlockStats* stats,
                                                         const int32_t (*left)[2], const int32_t (*top)[2],
                                                         const uint8_t* own, std::integer_sequence<int, Blocks...>) {
  return (PutChromaAcBlock<Blocks>(out, stats, left, top, own) + ...);
}

// The chroma DC blocks, then with withAc the AC blocks of both planes (the
// counts of their neighbours in left and top, by plane).
template <typename Out>
[[gnu::always_inline]] inline uint32_t PutChromaBlocks(Out& out, const CavlcBlockStats* stats, bool withAc, const int32_t (*left)[2],
                         const int32_t (*top)[2], const uint8_t* own) {
  uint32_t escapes = PutBlock<true>(out, stats[kCbDcBlock], -1, 4);
  escapes += PutBlock<true>(out, stats[kCrDcBlock], -1, 4);
  if (!withAc) return escapes;
  return escapes + PutChromaAcBlocks(out, stats, left, top, own, std::make_integer_sequence<int, 8>());
}

// The counts of n blocks of a neighbouring macroblock (blocks: their
// indices there), all -1 where there is none.
template <int N>
[[gnu::always_inline]] inline void CountsOf(const uint8_t* counts, int32_t mbAddr, const uint8_t (&blocks)[N],
                                            int32_t* out) {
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
// there is none.
[[gnu::always_inline]] inline void LumaNeighbourCounts(const SliceMbState& slice, const MbEngineState& enc, int32_t* left, int32_t* top) {
  const MbNeighbours& nb = slice.cur.neighbours;
  const MbCoeffCounts* counts = enc.coeffCounts;
  if (!enc.sliceHeader.MbaffFrameFlag) {
    CountsOf(counts[nb.leftMbAddr < 0 ? 0 : nb.leftMbAddr].lumaCounts, nb.leftMbAddr, kLumaRightColumn, left);
    CountsOf(counts[nb.topMbAddr < 0 ? 0 : nb.topMbAddr].lumaCounts, nb.topMbAddr, kLumaBottomRow, top);
    return;
  }
  for (int i = 0; i < 4; ++i) {
    const BlockLocation& l = nb.leftBlocks[i];
    left[i] = l.mbAddr >= 0 ? counts[l.mbAddr].lumaCounts[LumaBlockCodingOrder[l.block]] : -1;
  }
  if (nb.topBlock.mbAddr >= 0) {
    const uint8_t* above = counts[nb.topBlock.mbAddr].lumaCounts;
    const uint8_t* order = LumaBlockCodingOrder + nb.topBlock.block;
    for (int i = 0; i < 4; ++i) top[i] = above[order[i]];
  } else {
    for (int i = 0; i < 4; ++i) top[i] = -1;
  }
}

// The same for the chroma AC blocks, by plane.
[[gnu::always_inline]] inline void ChromaNeighbourCounts(const SliceMbState& slice, const MbEngineState& enc, int32_t (*left)[2],
                           int32_t (*top)[2]) {
  const MbNeighbours& nb = slice.cur.neighbours;
  if (!enc.sliceHeader.MbaffFrameFlag) {
    const uint8_t* leftCounts = enc.coeffCounts[nb.leftMbAddr < 0 ? 0 : nb.leftMbAddr].chromaCounts;
    const uint8_t* topCounts = enc.coeffCounts[nb.topMbAddr < 0 ? 0 : nb.topMbAddr].chromaCounts;
    for (int plane = 0; plane < 2; ++plane) {
      CountsOf(leftCounts, nb.leftMbAddr, kChromaRightColumns[plane], left[plane]);
      CountsOf(topCounts, nb.topMbAddr, kChromaBottomRows[plane], top[plane]);
    }
    return;
  }
  for (int plane = 0; plane < 2; ++plane) {
    for (int i = 0; i < 2; ++i) {
      const BlockLocation& l = nb.chromaLeftBlocks[2 * plane + i];
      const BlockLocation& t = nb.chromaTopBlocks[plane];
      left[plane][i] = l.mbAddr >= 0 ? enc.coeffCounts[l.mbAddr].chromaCounts[l.block - 16] : -1;
      top[plane][i] = t.mbAddr >= 0 ? enc.coeffCounts[t.mbAddr].chromaCounts[t.block - 16 + i] : -1;
    }
  }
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
    int32_t left[4], top[4];
    LumaNeighbourCounts(slice, enc, left, top);
    escapes = PutLumaBlocks(w, slice.cavlcStats, intra16x16, groups, left, top, slice.cur.coeffCounts->lumaCounts);
  } else if (intra16x16) {
    // The DC block alone: the counts of blocks 0's neighbours only.
    const MbNeighbours& nb = slice.cur.neighbours;
    int32_t nA, nB;
    if (!enc.sliceHeader.MbaffFrameFlag) {
      nA = nb.leftMbAddr < 0 ? -1 : enc.coeffCounts[nb.leftMbAddr].lumaCounts[kLumaRightColumn[0]];
      nB = nb.topMbAddr < 0 ? -1 : enc.coeffCounts[nb.topMbAddr].lumaCounts[kLumaBottomRow[0]];
    } else {
      int32_t left[4], top[4];
      LumaNeighbourCounts(slice, enc, left, top);
      nA = left[0];
      nB = top[0];
    }
    escapes = PutBlock<false>(w, slice.cavlcStats[kLumaDcBlock], CombineNC(nA, nB), 16);
  }
  if (chromaCbp != 0) {
    int32_t left[2][2] = {}, top[2][2] = {};
    if (chromaCbp == 2) ChromaNeighbourCounts(slice, enc, left, top);
    escapes += PutChromaBlocks(w, slice.cavlcStats, chromaCbp == 2, left, top, slice.cur.coeffCounts->chromaCounts);
  }
  CountEscapes(enc, escapes);
}


}  // namespace SWE
