#pragma once
// The parts of residual_block_cavlc(), written from the code tables.
#include "bitstream/Bitstream.h"
#include "bitstream/CavlcTables.h"

#include <cstdint>

namespace SWE {

// coeff_token for nC (ignored for chroma DC), then the trailing-one signs.
inline void PutCoeffToken(CH264pBs* bs, int32_t nC, uint32_t totalCoeff, bool chromaDc, uint32_t trailingOnes,
                          uint32_t signs) {
  // The token and the signs in one write (at most 16 + 3 bits).
  if (!chromaDc && nC >= 8) {
    bs->PutBitsTwo(totalCoeff == 0 ? 3u : ((totalCoeff - 1) << 2) | trailingOnes, 6, signs, trailingOnes);
  } else {
    const int column = chromaDc ? 3 : nC < 2 ? 0 : nC < 4 ? 1 : 2;
    const VlcCode c = CoeffTokenTable[(column * 17 + totalCoeff) * 4 + trailingOnes];
    bs->PutBitsTwo(c.code, c.length, signs, trailingOnes);
  }
}

// The level_prefix / level_suffix pairs of count levels (highest frequency
// first); returns how many took the escape (level_prefix 15, or 16 and up
// for levels beyond the 12-bit suffix, which only the profiles above Main
// allow).
uint32_t PutLevels(CH264pBs* bs, uint32_t trailingOnes, uint32_t totalCoeff, const int16_t* levels, uint32_t count);
// total_zeros, then the run_before of each level while zeros are left
// (none after the last level). The codes go out two at a time (at most
// 9 + 11 or 11 + 11 bits), with what one write each leaves.
inline void PutTotalZerosAndRuns(CH264pBs* bs, uint32_t totalZeros, uint32_t totalCoeff, bool chromaDc,
                                 const uint8_t* runs) {
  VlcCode pending = chromaDc ? TotalZerosChromaDcTable[totalZeros * 3 + totalCoeff - 1]
                             : TotalZerosTable[totalZeros * 15 + totalCoeff - 1];
  bool held = true;
  uint32_t zerosLeft = totalZeros;
  for (uint32_t i = 0; zerosLeft > 0 && i + 1 < totalCoeff; ++i) {
    const VlcCode c = RunBeforeTable[runs[i] * 7 + (zerosLeft < 7 ? zerosLeft : 7) - 1];
    if (held) bs->PutBitsTwo(pending.code, pending.length, c.code, c.length);
    else pending = c;
    held = !held;
    zerosLeft -= runs[i];
  }
  if (held) bs->PutBits(pending.code, pending.length);
}

// Largest level magnitude that CAVLC can code for any suffixLength in the
// Baseline, Main and Extended profiles (the escape with a 12-bit suffix at
// suffixLength 0 or 1).
constexpr int32_t kMaxCavlcLevel = 2063;

}  // namespace SWE
