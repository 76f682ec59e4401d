// nC from the neighbouring blocks, and the residual blocks of one macroblock.
#include "bitstream/CabacSyntax.h"
#include "bitstream/CavlcWriter.h"
#include "mb/MbEngine.h"

namespace SWE {

namespace {

int32_t CombineNC(int32_t nA, int32_t nB) {
  if (nA >= 0 && nB >= 0) return (nA + nB + 1) >> 1;
  if (nA >= 0) return nA;
  if (nB >= 0) return nB;
  return 0;
}

// Writes one block from its statistics.
Status PutBlock(CH264pBs* bs, const CavlcBlockStats& s, int32_t nC, bool chromaDc, uint32_t maxNumCoeff,
                MbEngineState& enc) {
  PutCoeffToken(bs, nC, s.totalCoeff, chromaDc, s.trailingOnes, s.trailingOneSigns);
  if (s.totalCoeff == 0) return SWE_OK;
  if (s.totalCoeff > s.trailingOnes) {
    const uint32_t escapes = PutLevels(bs, s.trailingOnes, s.totalCoeff, s.levels, s.totalCoeff - s.trailingOnes);
    if (escapes && enc.counters) enc.counters->levelEscapes += static_cast<long>(escapes);
  }
  if (s.totalCoeff == maxNumCoeff) return SWE_OK;
  PutTotalZerosAndRuns(bs, s.totalZeros, s.totalCoeff, chromaDc, s.runs);
  return SWE_OK;
}

}  // namespace

int32_t GetLumaNC(int row, int col, SliceMbState& slice, MbEngineState& enc) {
  const MbNeighbours& nb = slice.cur.neighbours;
  const uint8_t* own = slice.cur.coeffCounts->lumaCounts;
  const int r = row * 4 + col;
  int32_t nA = -1, nB = -1;
  if (col > 0) nA = own[LumaBlockCodingOrder[r - 1]];
  else if (nb.leftBlocks[row].mbAddr >= 0)
    nA = enc.coeffCounts[nb.leftBlocks[row].mbAddr].lumaCounts[LumaBlockCodingOrder[nb.leftBlocks[row].block]];
  if (row > 0) nB = own[LumaBlockCodingOrder[r - 4]];
  else if (nb.topBlock.mbAddr >= 0)
    nB = enc.coeffCounts[nb.topBlock.mbAddr].lumaCounts[LumaBlockCodingOrder[nb.topBlock.block + col]];
  return CombineNC(nA, nB);
}

int32_t GetChromaNC(int row, int col, bool cr, SliceMbState& slice, MbEngineState& enc) {
  const MbNeighbours& nb = slice.cur.neighbours;
  const uint8_t* own = slice.cur.coeffCounts->chromaCounts + (cr ? 4 : 0);
  const int q = row * 2 + col;
  int32_t nA = -1, nB = -1;
  if (col > 0) {
    nA = own[q - 1];
  } else {
    const BlockLocation& l = nb.chromaLeftBlocks[(cr ? 2 : 0) + row];
    if (l.mbAddr >= 0) nA = enc.coeffCounts[l.mbAddr].chromaCounts[l.block - 16];
  }
  if (row > 0) {
    nB = own[q - 2];
  } else {
    const BlockLocation& t = nb.chromaTopBlocks[cr ? 1 : 0];
    if (t.mbAddr >= 0) nB = enc.coeffCounts[t.mbAddr].chromaCounts[t.block - 16 + col];
  }
  return CombineNC(nA, nB);
}

Status PutLumaResidualBlock(int block, SliceMbState& slice, MbEngineState& enc, bool intra16x16Ac) {
  if (enc.pps.entropy_coding_mode_flag) return PutLumaResidualBlockCabac(block, slice, enc, intra16x16Ac);
  const int r = LumaBlockCodingOrder[block];
  const int32_t nC = GetLumaNC(r / 4, r % 4, slice, enc);
  return PutBlock(slice.bitstream, slice.cavlcStats[block], nC, false, intra16x16Ac ? 15 : 16, enc);
}

Status PutChromaAcResidualBlock(int block, SliceMbState& slice, MbEngineState& enc) {
  if (enc.pps.entropy_coding_mode_flag) return PutChromaAcResidualBlockCabac(block, slice, enc);
  const bool cr = block >= 20;
  const int q = (block - 16) & 3;
  const int32_t nC = GetChromaNC(q / 2, q % 2, cr, slice, enc);
  return PutBlock(slice.bitstream, slice.cavlcStats[block], nC, false, 15, enc);
}

Status PutDcResidualBlock(int block, SliceMbState& slice, MbEngineState& enc) {
  if (enc.pps.entropy_coding_mode_flag) return PutDcResidualBlockCabac(block, slice, enc);
  if (block == kLumaDcBlock)
    return PutBlock(slice.bitstream, slice.cavlcStats[block], GetLumaNC(0, 0, slice, enc), false, 16, enc);
  return PutBlock(slice.bitstream, slice.cavlcStats[block], -1, true, 4, enc);
}

}  // namespace SWE
