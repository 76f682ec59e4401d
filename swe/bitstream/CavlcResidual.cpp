// The CAVLC residual blocks of one macroblock, each with its nC from the
// neighbouring blocks.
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

Status PutLumaCavlcBlocks(SliceMbState& slice, MbEngineState& enc, bool intra16x16, uint32_t groups) {
  if (!intra16x16 && groups == 0) return SWE_OK;
  // The counts of the blocks left of and above the macroblock, -1 where
  // there is none; inside it, its own (in coding order).
  const MbNeighbours& nb = slice.cur.neighbours;
  int32_t left[4], top[4];
  for (int i = 0; i < 4; ++i) {
    const BlockLocation& l = nb.leftBlocks[i];
    left[i] = l.mbAddr >= 0 ? enc.coeffCounts[l.mbAddr].lumaCounts[LumaBlockCodingOrder[l.block]] : -1;
    top[i] = nb.topBlock.mbAddr >= 0
                 ? enc.coeffCounts[nb.topBlock.mbAddr].lumaCounts[LumaBlockCodingOrder[nb.topBlock.block + i]]
                 : -1;
  }
  const uint8_t* own = slice.cur.coeffCounts->lumaCounts;
  CH264pBs* bs = slice.bitstream;
  if (intra16x16) PutBlock(bs, slice.cavlcStats[kLumaDcBlock], CombineNC(left[0], top[0]), false, 16, enc);
  for (int b = 0; b < 4; ++b) {
    if (!((groups >> b) & 1)) continue;
    for (int block = 4 * b; block < 4 * b + 4; ++block) {
      const int r = LumaBlockCodingOrder[block];
      const int row = r >> 2, col = r & 3;
      const int32_t nA = col > 0 ? own[LumaBlockCodingOrder[r - 1]] : left[row];
      const int32_t nB = row > 0 ? own[LumaBlockCodingOrder[r - 4]] : top[col];
      PutBlock(bs, slice.cavlcStats[block], CombineNC(nA, nB), false, intra16x16 ? 15 : 16, enc);
    }
  }
  return SWE_OK;
}

Status PutChromaCavlcBlocks(SliceMbState& slice, MbEngineState& enc, bool withAc) {
  CH264pBs* bs = slice.bitstream;
  PutBlock(bs, slice.cavlcStats[kCbDcBlock], -1, true, 4, enc);
  PutBlock(bs, slice.cavlcStats[kCrDcBlock], -1, true, 4, enc);
  if (!withAc) return SWE_OK;
  const MbNeighbours& nb = slice.cur.neighbours;
  for (int plane = 0; plane < 2; ++plane) {
    const uint8_t* own = slice.cur.coeffCounts->chromaCounts + 4 * plane;
    int32_t left[2], top[2];
    for (int i = 0; i < 2; ++i) {
      const BlockLocation& l = nb.chromaLeftBlocks[2 * plane + i];
      const BlockLocation& t = nb.chromaTopBlocks[plane];
      left[i] = l.mbAddr >= 0 ? enc.coeffCounts[l.mbAddr].chromaCounts[l.block - 16] : -1;
      top[i] = t.mbAddr >= 0 ? enc.coeffCounts[t.mbAddr].chromaCounts[t.block - 16 + i] : -1;
    }
    for (int q = 0; q < 4; ++q) {
      const int32_t nA = (q & 1) ? own[q - 1] : left[q >> 1];
      const int32_t nB = q >= 2 ? own[q - 2] : top[q & 1];
      PutBlock(bs, slice.cavlcStats[16 + 4 * plane + q], CombineNC(nA, nB), false, 15, enc);
    }
  }
  return SWE_OK;
}

}  // namespace SWE
