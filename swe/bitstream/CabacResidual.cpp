// residual_block_cabac(): coded_block_flag from the neighbouring blocks'
// flags, the significance map and the levels. A block's coefficients come
// from the summary the quantisers leave for CAVLC, which holds every level
// and every run.
#include "bitstream/CabacEncoder.h"
#include "bitstream/CabacSyntax.h"

#include <utility>

namespace SWE {

namespace {

// ctxBlockCat values of 4:2:0 blocks.
enum : uint32_t {
  CAT_LUMA_DC = 0,
  CAT_LUMA_AC = 1,
  CAT_LUMA_4X4 = 2,
  CAT_CHROMA_DC = 3,
  CAT_CHROMA_AC = 4,
  CAT_LUMA_8X8 = 5
};

constexpr uint32_t kCbfCatOffset[5] = {0, 4, 8, 12, 16};
constexpr uint32_t kSignificanceCatOffset[5] = {0, 15, 29, 44, 47};
constexpr uint32_t kLevelCatOffset[5] = {0, 10, 20, 30, 39};

// 8x8 blocks have contexts of their own, shared by positions: the
// increment of significant_coeff_flag by scan position in frame and in field
// coding, and of last_significant_coeff_flag (the same in both). Position 63
// carries neither flag.
constexpr uint8_t kSignificant8x8FrameInc[63] = {
    0,  1,  2,  3,  4,  5,  5,  4,  4,  3,  3,  4,  4,  4,  5,  5,  4,  4,  4,  4,  3,
    3,  6,  7,  7,  7,  8,  9,  10, 9,  8,  7,  7,  6,  11, 12, 13, 11, 6,  7,  8,  9,
    14, 10, 9,  8,  6,  11, 12, 13, 11, 6,  9,  14, 10, 9,  11, 12, 13, 11, 14, 10, 12};
constexpr uint8_t kSignificant8x8FieldInc[63] = {
    0,  1,  1,  2,  2,  3,  3,  4,  5,  6,  7,  7,  7,  8,  4,  5,  6,  9,  10, 10, 8,
    11, 12, 11, 9,  9,  10, 10, 8,  11, 12, 11, 9,  9,  10, 10, 8,  11, 12, 11, 9,  9,
    10, 10, 8,  13, 13, 9,  9,  10, 10, 8,  13, 13, 9,  9,  10, 10, 14, 14, 14, 14, 14};
constexpr uint8_t kLast8x8Inc[63] = {
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};
constexpr uint32_t CTX_SIGNIFICANT_8X8_FRAME = 402;
constexpr uint32_t CTX_LAST_SIGNIFICANT_8X8_FRAME = 417;
constexpr uint32_t CTX_ABS_LEVEL_8X8 = 426;
constexpr uint32_t CTX_SIGNIFICANT_8X8_FIELD = 436;
constexpr uint32_t CTX_LAST_SIGNIFICANT_8X8_FIELD = 451;

// cabacCbfBits: bit 0 the luma DC, 1 + raster index the luma 4x4 blocks, 17
// and 18 the chroma DC blocks, 3 + block number the chroma AC blocks 16..23.
constexpr uint32_t kCbfLumaDcBit = 0;
inline uint32_t CbfLumaBit(int raster) { return 1u + static_cast<uint32_t>(raster); }
inline uint32_t CbfChromaDcBit(int plane) { return 17u + static_cast<uint32_t>(plane); }
inline uint32_t CbfChromaAcBit(int block) { return 3u + static_cast<uint32_t>(block); }
// An I_PCM macroblock counts as coded everywhere.
constexpr uint32_t kCbfAllBlocks = 0x7FFFFFF;

// The contexts of the significance map of one block: by position p (from
// startIdx) for the significance and the last flags.
struct SignificanceContexts {
  uint32_t significant, last;
  const uint8_t* significantInc;  // 8x8 blocks: increments by position
  const uint8_t* lastInc;
  uint32_t Significant(uint32_t p) const { return significant + (significantInc ? significantInc[p] : p); }
  uint32_t Last(uint32_t p) const { return last + (lastInc ? lastInc[p] : p); }
};

SignificanceContexts ContextsOf(uint32_t cat, bool frame) {
  if (cat == CAT_LUMA_8X8)
    return {frame ? CTX_SIGNIFICANT_8X8_FRAME : CTX_SIGNIFICANT_8X8_FIELD,
            frame ? CTX_LAST_SIGNIFICANT_8X8_FRAME : CTX_LAST_SIGNIFICANT_8X8_FIELD,
            frame ? kSignificant8x8FrameInc : kSignificant8x8FieldInc, kLast8x8Inc};
  return {(frame ? CTX_SIGNIFICANT_FRAME : CTX_SIGNIFICANT_FIELD) + kSignificanceCatOffset[cat],
          (frame ? CTX_LAST_SIGNIFICANT_FRAME : CTX_LAST_SIGNIFICANT_FIELD) + kSignificanceCatOffset[cat], nullptr,
          nullptr};
}

// The significance map, then the levels from the last coefficient back,
// from the CAVLC summary: the highest-frequency level sits totalCoeff +
// totalZeros - 1 positions above startIdx, each run_before leads to the
// next lower one, the trailing ones come first. The block's fields go to
// locals first (the context stores could alias them).
// Is8x8: cat is CAT_LUMA_8X8, whose contexts go by tables; the others' go
// by position.
template <bool Is8x8>
[[gnu::noinline]] void PutResidualBlockCabac(CH264pBs* bs, const CavlcBlockStats& s, uint32_t startIdx, uint32_t maxIdx, uint32_t cat,
                           bool frame) {
  const int count = s.totalCoeff, trailingOnes = s.trailingOnes;
  const uint32_t trailingOneSigns = s.trailingOneSigns;
  if (count == 0) return;
  uint8_t positions[64];  // highest first
  const uint32_t lastAt = startIdx + static_cast<uint32_t>(count) + s.totalZeros - 1;  // the last level's position
  int position = static_cast<int>(lastAt);
  for (int i = 0; i + 1 < count; ++i) {
    positions[i] = static_cast<uint8_t>(position);
    position -= 1 + s.runs[i];
  }
  positions[count - 1] = static_cast<uint8_t>(position);
  SignificanceContexts ctx = ContextsOf(Is8x8 ? CAT_LUMA_8X8 : cat, frame);
  if constexpr (!Is8x8) ctx.significantInc = ctx.lastInc = nullptr;
  // The bins below are counted at once: a significance bin at every
  // position below the last level's, a last bin after each level below it,
  // both for the last level short of maxIdx, and two bins a level (the first
  // of its magnitude and its sign; EncodeAbsLevelRemainder counts its own).
  bs->cabacBins += (lastAt - startIdx) + static_cast<uint32_t>(count - 1) + (lastAt < maxIdx ? 2u : 0u) +
                   2u * static_cast<uint32_t>(count);
  uint32_t p = startIdx;
  for (int i = count - 1; i >= 0; --i) {
    const uint32_t at = positions[i];
    for (; p < at; ++p) bs->EncodeBinUncounted(ctx.Significant(p - startIdx), 0);
    if (at < maxIdx) {
      bs->EncodeBinUncounted(ctx.Significant(at - startIdx), 1);
      bs->EncodeBinUncounted(ctx.Last(at - startIdx), i == 0 ? 1 : 0);
    }
    p = at + 1;
  }
  const uint32_t levels = Is8x8 ? CTX_ABS_LEVEL_8X8 : CTX_ABS_LEVEL + kLevelCatOffset[cat];
  const uint32_t maxGt1Inc = cat == CAT_CHROMA_DC ? 3 : 4;
  // The trailing ones come first (at most three): magnitude 1 with no level
  // above 1 before them, their first bins at increments 1, 2 and 3.
  for (int i = 0; i < trailingOnes; ++i) {
    bs->EncodeBinUncounted(levels + 1 + static_cast<uint32_t>(i), 0);
    bs->EncodeBypassBinUncounted((trailingOneSigns >> (trailingOnes - 1 - i)) & 1);
  }
  uint32_t numGt1 = 0, numEq1 = static_cast<uint32_t>(trailingOnes);
  for (int i = 0; i < count - trailingOnes; ++i) {
    const int32_t level = s.levels[i];
    const uint32_t absMinus1 = static_cast<uint32_t>(level < 0 ? -level : level) - 1;
    const uint32_t first = numGt1 != 0 ? 0 : (numEq1 + 1 < 4 ? numEq1 + 1 : 4);
    bs->EncodeBinUncounted(levels + first, absMinus1 != 0 ? 1 : 0);
    if (absMinus1 != 0) {
      bs->EncodeAbsLevelRemainder(levels + 5 + (numGt1 < maxGt1Inc ? numGt1 : maxGt1Inc), absMinus1 - 1);
      ++numGt1;
    } else {
      ++numEq1;
    }
    bs->EncodeBypassBinUncounted(level < 0 ? 1 : 0);
  }
}

bool IsIntraMb(const SliceMbState& slice) { return slice.cur.record->mbType < MBTYPE_P16x16; }

// The flag bit of a block in a neighbouring macroblock, or the default of
// an unavailable neighbour (coded for intra macroblocks, not for inter).
uint32_t NeighbourCbf(const MbEngineState& enc, const SliceMbState& slice, int32_t mbAddr, uint32_t bit) {
  if (mbAddr < 0) return IsIntraMb(slice) ? 1 : 0;
  return (enc.codingInfo[mbAddr].cabacCbfBits >> bit) & 1;
}

// coded_block_flag at 85 + catOffset + condA + 2 condB, the block's own
// flag kept for later blocks, then the rest of the block (inline: many
// blocks have no level, and need only the flag).
[[gnu::always_inline]] inline Status PutCodedBlock(SliceMbState& slice, const CavlcBlockStats& stats, uint32_t cat, uint8_t startIdx, uint8_t maxIdx,
                     uint32_t ownBit, uint32_t condA, uint32_t condB) {
  CH264pBs* bs = slice.bitstream;
  const uint32_t coded = stats.totalCoeff != 0 ? 1 : 0;
  if (coded) slice.cur.codingInfo->cabacCbfBits |= 1u << ownBit;
  bs->EncodeBin(CTX_CODED_BLOCK_FLAG + kCbfCatOffset[cat] + condA + 2 * condB, coded);
  if (!coded) return SWE_OK;
  PutResidualBlockCabac<false>(bs, stats, startIdx, maxIdx, cat, slice.fieldPicture == 0);
  return SWE_OK;
}

}  // namespace

Status PutLumaResidualBlockCabac(int block, SliceMbState& slice, MbEngineState& enc, bool intra16x16Ac) {
  const MbNeighbours& nb = slice.cur.neighbours;
  const uint32_t own = slice.cur.codingInfo->cabacCbfBits;
  const int r = LumaBlockCodingOrder[block];
  const int row = r / 4, col = r % 4;
  const uint32_t condA = col > 0 ? (own >> CbfLumaBit(r - 1)) & 1
                                 : NeighbourCbf(enc, slice, nb.leftBlocks[row].mbAddr, CbfLumaBit(nb.leftBlocks[row].block));
  const uint32_t condB = row > 0 ? (own >> CbfLumaBit(r - 4)) & 1
                                 : NeighbourCbf(enc, slice, nb.topBlock.mbAddr, CbfLumaBit(nb.topBlock.block + col));
  return intra16x16Ac ? PutCodedBlock(slice, slice.cavlcStats[block], CAT_LUMA_AC, 1, 15, CbfLumaBit(r), condA, condB)
                      : PutCodedBlock(slice, slice.cavlcStats[block], CAT_LUMA_4X4, 0, 15, CbfLumaBit(r), condA, condB);
}

namespace {

// One 4x4 luma block (coding order) of the groups set, as
// PutLumaResidualBlockCabac codes it: the flags of the blocks left of and
// above it from the macroblock's own (known at compile time to be inside
// it) or from those of its left and top edges (bit row and bit column).
template <int Block>
[[gnu::always_inline]] inline void PutLumaBlockCabac(SliceMbState& slice, uint32_t groups, bool intra16x16Ac,
                                                     uint32_t left, uint32_t top) {
  if (!((groups >> (Block / 4)) & 1)) return;
  constexpr int r = LumaBlockCodingOrder[Block];
  constexpr int row = r / 4, col = r % 4;
  const uint32_t own = slice.cur.codingInfo->cabacCbfBits;
  const uint32_t condA = col > 0 ? (own >> CbfLumaBit(col > 0 ? r - 1 : r)) & 1 : (left >> row) & 1;
  const uint32_t condB = row > 0 ? (own >> CbfLumaBit(row > 0 ? r - 4 : r)) & 1 : (top >> col) & 1;
  if (intra16x16Ac) PutCodedBlock(slice, slice.cavlcStats[Block], CAT_LUMA_AC, 1, 15, CbfLumaBit(r), condA, condB);
  else PutCodedBlock(slice, slice.cavlcStats[Block], CAT_LUMA_4X4, 0, 15, CbfLumaBit(r), condA, condB);
}

template <int... Blocks>
void PutLumaBlocksCabac(SliceMbState& slice, uint32_t groups, bool intra16x16Ac, uint32_t left, uint32_t top,
                        std::integer_sequence<int, Blocks...>) {
  (PutLumaBlockCabac<Blocks>(slice, groups, intra16x16Ac, left, top), ...);
}

}  // namespace

Status PutLumaResidualBlocksCabac(SliceMbState& slice, MbEngineState& enc, bool intra16x16Ac, uint32_t groups) {
  if (groups == 0) return SWE_OK;
  const MbNeighbours& nb = slice.cur.neighbours;
  uint32_t left = 0, top = 0;
  for (int i = 0; i < 4; ++i) {
    const BlockLocation& l = nb.leftBlocks[i];
    left |= NeighbourCbf(enc, slice, l.mbAddr, CbfLumaBit(l.block)) << i;
    top |= NeighbourCbf(enc, slice, nb.topBlock.mbAddr, CbfLumaBit(nb.topBlock.block + i)) << i;
  }
  PutLumaBlocksCabac(slice, groups, intra16x16Ac, left, top, std::make_integer_sequence<int, 16>());
  return SWE_OK;
}

Status PutChromaAcResidualBlockCabac(int block, SliceMbState& slice, MbEngineState& enc) {
  const MbNeighbours& nb = slice.cur.neighbours;
  const uint32_t own = slice.cur.codingInfo->cabacCbfBits;
  const bool cr = block >= 20;
  const int q = (block - 16) & 3;
  const int row = q / 2, col = q % 2;
  uint32_t condA, condB;
  if (col > 0) {
    condA = (own >> CbfChromaAcBit(block - 1)) & 1;
  } else {
    const BlockLocation& l = nb.chromaLeftBlocks[(cr ? 2 : 0) + row];
    condA = NeighbourCbf(enc, slice, l.mbAddr, CbfChromaAcBit(l.block));
  }
  if (row > 0) {
    condB = (own >> CbfChromaAcBit(block - 2)) & 1;
  } else {
    const BlockLocation& t = nb.chromaTopBlocks[cr ? 1 : 0];
    condB = NeighbourCbf(enc, slice, t.mbAddr, CbfChromaAcBit(t.block + col));
  }
  return PutCodedBlock(slice, slice.cavlcStats[block], CAT_CHROMA_AC, 1, 15, CbfChromaAcBit(block), condA, condB);
}

namespace {

// One chroma AC block (16..23) as PutChromaAcResidualBlockCabac codes it:
// the flags left of and above it from the macroblock's own or from those of
// its edges (bit 2 plane + row, and 2 plane + column).
template <int Block>
[[gnu::always_inline]] inline void PutChromaAcBlockCabac(SliceMbState& slice, uint32_t left, uint32_t top) {
  constexpr int q = (Block - 16) & 3, plane = Block >= 20 ? 1 : 0;
  constexpr int row = q / 2, col = q % 2;
  const uint32_t own = slice.cur.codingInfo->cabacCbfBits;
  const uint32_t condA = col > 0 ? (own >> CbfChromaAcBit(col > 0 ? Block - 1 : Block)) & 1 : (left >> (2 * plane + row)) & 1;
  const uint32_t condB = row > 0 ? (own >> CbfChromaAcBit(row > 0 ? Block - 2 : Block)) & 1 : (top >> (2 * plane + col)) & 1;
  PutCodedBlock(slice, slice.cavlcStats[Block], CAT_CHROMA_AC, 1, 15, CbfChromaAcBit(Block), condA, condB);
}

template <int... Blocks>
void PutChromaAcBlocksCabac(SliceMbState& slice, uint32_t left, uint32_t top, std::integer_sequence<int, Blocks...>) {
  (PutChromaAcBlockCabac<16 + Blocks>(slice, left, top), ...);
}

}  // namespace

Status PutChromaAcResidualBlocksCabac(SliceMbState& slice, MbEngineState& enc) {
  const MbNeighbours& nb = slice.cur.neighbours;
  uint32_t left = 0, top = 0;
  for (int plane = 0; plane < 2; ++plane) {
    const BlockLocation& t = nb.chromaTopBlocks[plane];
    for (int i = 0; i < 2; ++i) {
      const BlockLocation& l = nb.chromaLeftBlocks[2 * plane + i];
      left |= NeighbourCbf(enc, slice, l.mbAddr, CbfChromaAcBit(l.block)) << (2 * plane + i);
      top |= NeighbourCbf(enc, slice, t.mbAddr, CbfChromaAcBit(t.block + i)) << (2 * plane + i);
    }
  }
  PutChromaAcBlocksCabac(slice, left, top, std::make_integer_sequence<int, 8>());
  return SWE_OK;
}

Status PutDcResidualBlockCabac(int block, SliceMbState& slice, MbEngineState& enc) {
  const MbNeighbours& nb = slice.cur.neighbours;
  const int32_t left = nb.leftBlocks[0].mbAddr, top = nb.topBlock.mbAddr;
  if (block == kLumaDcBlock)
    return PutCodedBlock(slice, slice.cavlcStats[block], CAT_LUMA_DC, 0, 15, kCbfLumaDcBit,
                         NeighbourCbf(enc, slice, left, kCbfLumaDcBit), NeighbourCbf(enc, slice, top, kCbfLumaDcBit));
  const uint32_t bit = CbfChromaDcBit(block == kCrDcBlock ? 1 : 0);
  return PutCodedBlock(slice, slice.cavlcStats[block], CAT_CHROMA_DC, 0, 3, bit, NeighbourCbf(enc, slice, left, bit),
                       NeighbourCbf(enc, slice, top, bit));
}

Status PutLuma8x8ResidualBlockCabac(int b8, SliceMbState& slice, MbEngineState&) {
  const CavlcBlockStats& stats = slice.cavlcStats[b8];
  if (stats.totalCoeff == 0) return SWE_OK;
  // No coded_block_flag: the block is coded, and its four 4x4 blocks count as
  // coded for the flags of later blocks.
  const int r = 2 * (b8 & 1) + 8 * (b8 >> 1);
  for (int i : {0, 1, 4, 5}) slice.cur.codingInfo->cabacCbfBits |= 1u << CbfLumaBit(r + i);
  PutResidualBlockCabac<true>(slice.bitstream, stats, 0, 63, CAT_LUMA_8X8, slice.fieldPicture == 0);
  return SWE_OK;
}

void MarkPcmCodedBlocks(SliceMbState& slice) { slice.cur.codingInfo->cabacCbfBits = kCbfAllBlocks; }

}  // namespace SWE
