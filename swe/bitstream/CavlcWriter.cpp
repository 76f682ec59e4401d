#include "bitstream/CavlcWriter.h"

#include "bitstream/CavlcTables.h"

namespace SWE {

uint32_t PutLevels(CH264pBs* bs, uint32_t trailingOnes, uint32_t totalCoeff, const int16_t* levels, uint32_t count) {
  static const int32_t kEscape[7] = {16, 16, 31, 61, 121, 241, 481};
  uint32_t suffixLength = (totalCoeff > 10 && trailingOnes < 3) ? 1 : 0;
  uint32_t escapes = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t level = levels[i];
    const uint32_t sign = level < 0 ? 1 : 0;
    const int32_t magnitude = level < 0 ? -level : level;
    // The first level after fewer than three trailing ones cannot be +-1.
    const int32_t a = (i == 0 && trailingOnes < 3) ? magnitude - 1 : magnitude;
    if (a >= kEscape[suffixLength]) {
      // level_prefix 15 with a 12-bit level_suffix; what lies beyond it (8x8
      // blocks at the lowest QPs, in the profiles above Main only) takes
      // level_prefix 16 and up with level_prefix - 3 suffix bits.
      const uint32_t value = 2u * static_cast<uint32_t>(a - kEscape[suffixLength]) + sign;
      uint32_t prefix = 15, suffix = value;
      if (value >= 4096) {
        prefix = 16;
        while (value >= (1u << (prefix - 2)) - 4096) ++prefix;
        suffix = value - ((1u << (prefix - 3)) - 4096);
      }
      bs->PutBits(1, prefix + 1);
      bs->PutBits(suffix, prefix == 15 ? 12 : prefix - 3);
      ++escapes;
    } else if (suffixLength == 0) {
      if (a < 8) {
        bs->PutBits(1, 2 * static_cast<uint32_t>(a - 1) + sign + 1);
      } else {
        bs->PutBitsTwo(1, 15, 2u * static_cast<uint32_t>(a - 8) + sign, 4);
      }
    } else {
      // Below the escape the prefix is at most 14: 15 + 6 bits at most.
      const uint32_t prefix = static_cast<uint32_t>(a - 1) >> (suffixLength - 1);
      const uint32_t rest = static_cast<uint32_t>(a - 1) & ((1u << (suffixLength - 1)) - 1);
      bs->PutBitsTwo(1, prefix + 1, 2 * rest + sign, suffixLength);
    }
    if (suffixLength == 0) {
      suffixLength = magnitude >= 4 ? 2 : 1;
    } else if (magnitude > (3 << (suffixLength - 1)) && suffixLength < 6) {
      ++suffixLength;
    }
  }
  return escapes;
}

uint32_t PutCavlcBlock(CH264pBs* bs, const CavlcBlockStats& s, int32_t nC, bool chromaDc, uint32_t maxNumCoeff) {
  const uint32_t totalCoeff = s.totalCoeff, trailingOnes = s.trailingOnes;
  if (bs->HasRunRoom(kMaxCavlcBlockBytes)) {
    BitRunWriter w(*bs);
    const uint32_t escapes = PutCavlcBlock(w, s, nC, chromaDc, maxNumCoeff);
    w.End(*bs);
    return escapes;
  }
  PutCoeffToken(bs, nC, totalCoeff, chromaDc, trailingOnes, s.trailingOneSigns);
  if (totalCoeff == 0) return 0;
  const uint32_t escapes =
      totalCoeff > trailingOnes ? PutLevels(bs, trailingOnes, totalCoeff, s.levels, totalCoeff - trailingOnes) : 0;
  if (totalCoeff != maxNumCoeff) PutTotalZerosAndRuns(bs, s.totalZeros, totalCoeff, chromaDc, s.runs);
  return escapes;
}

}  // namespace SWE

namespace SWE {

LevelOutsideTable LevelOutsideTableCode(uint32_t at, int32_t level) {
  const uint32_t row = at / kLevelCodeSpan;
  const uint32_t suffixLength = row < 7 ? row : row - 7, reduce = row < 7 ? 0 : 2;
  const CavlcLevelCode c = LevelCodeOf(suffixLength, reduce, level);
  if (c.length != 0) return {c.code, c.length, 0, 0, c.next * kLevelCodeSpan, 0};
  // level_prefix 15 with a 12-bit suffix below 4096, beyond it the
  // smallest prefix of 16 and up whose suffix of prefix - 3 bits reaches:
  // prefix - 2 is the bit length of escapeValue + 4096 (both cases; at
  // most 20 for 16-bit levels).
  const uint32_t magnitude = static_cast<uint32_t>(level < 0 ? -level : level);
  const uint32_t levelCode = 2 * magnitude - 2 + (level < 0 ? 1u : 0u) - reduce;
  const uint32_t escapeValue = levelCode - (suffixLength == 0 ? 30u : 15u << suffixLength);
  const uint32_t prefix = 34 - static_cast<uint32_t>(__builtin_clz(escapeValue + 4096));
  return {1, prefix + 1, escapeValue - ((1u << (prefix - 3)) - 4096), prefix - 3, c.next * kLevelCodeSpan, 1};
}

}  // namespace SWE
