#pragma once
// The parts of residual_block_cavlc(), written from the code tables.
#include "bitstream/Bitstream.h"

#include <cstdint>

namespace SWE {

// coeff_token for nC (ignored for chroma DC), then the trailing-one signs.
void PutCoeffToken(CH264pBs* bs, int32_t nC, uint32_t totalCoeff, bool chromaDc, uint32_t trailingOnes,
                   uint32_t signs);
// The level_prefix / level_suffix pairs of count levels (highest frequency
// first); returns how many took the escape (level_prefix 15, or 16 and up
// for levels beyond the 12-bit suffix, which only the profiles above Main
// allow).
uint32_t PutLevels(CH264pBs* bs, uint32_t trailingOnes, uint32_t totalCoeff, const int16_t* levels, uint32_t count);
void PutTotalZeros(CH264pBs* bs, uint32_t totalZeros, uint32_t totalCoeff, bool chromaDc);
void PutRunBefore(CH264pBs* bs, const uint8_t* runs, uint32_t zerosLeft, uint32_t totalCoeff);

// Largest level magnitude that CAVLC can code for any suffixLength in the
// Baseline, Main and Extended profiles (the escape with a 12-bit suffix at
// suffixLength 0 or 1).
constexpr int32_t kMaxCavlcLevel = 2063;

}  // namespace SWE
