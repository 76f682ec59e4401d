#pragma once
// The parts of residual_block_cavlc(), written from the code tables.
#include "bitstream/Bitstream.h"
#include "bitstream/CavlcLevelCodes.h"
#include "bitstream/CavlcTables.h"
#include "mb/MbState.h"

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

// Bytes a block can span at most: coeff_token and signs (19 bits), 16
// levels of at most 36 bits (level_prefix 19 for the largest 16-bit
// levels), total_zeros (9) and 15 run_before codes (11 each) come to 769
// bits; with the 7 bits of a started byte, 97 bytes.
constexpr uint32_t kMaxCavlcBlockBytes = 100;

// The code of a level PutLevels' table has no code for (the escapes and
// the levels outside it), from LevelCodeOf and the escape's own
// arithmetic, out of line: rare, and kept out of the block coder's code.
// Takes the row's start and gives the next one's, the code in two parts
// (the second of length 0 but for the escape) and whether the level took
// the escape. The writer stays with the caller, in its registers.
struct LevelOutsideTable {
  uint32_t first, firstLength, second, secondLength;
  uint32_t at;
  uint32_t escapes;
};
[[gnu::noinline]] LevelOutsideTable LevelOutsideTableCode(uint32_t at, int32_t level);

// PutLevels through a BitRunWriter: each level's code from the table of
// its coder state (kCavlcLevelTable), the others through
// LevelOutsideTableCode.
[[gnu::always_inline]] inline uint32_t PutLevels(BitRunWriter& w, uint32_t trailingOnes, uint32_t totalCoeff, const int16_t* levels,
                          uint32_t count) {
  uint32_t at = (trailingOnes < 3 ? LevelCodeRow(totalCoeff > 10 ? 1 : 0, 2) : 0) * kLevelCodeSpan;  // the row's start
  uint32_t escapes = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t level = levels[i];
    const uint32_t index = static_cast<uint32_t>(level + static_cast<int32_t>(kLevelCodeSpan / 2));
    if (index < kLevelCodeSpan) {
      const uint32_t e = kCavlcLevelTable.entries[at + index];
      if (e != 0) {
        w.Put(e & 0xFF, (e >> 8) & 0xFF);
        at = e >> 16;
        continue;
      }
    }
    const LevelOutsideTable r = LevelOutsideTableCode(at, level);
    w.Put(r.first, r.firstLength);
    if (r.secondLength != 0) w.Put(r.second, r.secondLength);
    at = r.at;
    escapes += r.escapes;
  }
  return escapes;
}

// coeff_token of the 4x4 blocks by nC (0..16) without a branch: the three
// variable-length columns of CoeffTokenTable and, as a fourth, the 6-bit
// fixed-length codes of nC >= 8 ((TotalCoeff - 1) << 2 | TrailingOnes, 3
// without levels); first[nC] is where nC's column starts (TotalCoeff * 4 +
// TrailingOnes into it).
struct CoeffTokenColumns {
  VlcCode codes[4 * 17 * 4];
  uint8_t first[17];
};

inline constexpr CoeffTokenColumns kCoeffTokenByNc = [] {
  CoeffTokenColumns t{};
  for (uint32_t i = 0; i < 3 * 17 * 4; ++i) t.codes[i] = CoeffTokenTable[i];
  for (uint32_t totalCoeff = 0; totalCoeff <= 16; ++totalCoeff)
    for (uint32_t trailingOnes = 0; trailingOnes < 4 && trailingOnes <= totalCoeff; ++trailingOnes)
      t.codes[(3 * 17 + totalCoeff) * 4 + trailingOnes] = {
          static_cast<uint8_t>(totalCoeff == 0 ? 3u : ((totalCoeff - 1) << 2) | trailingOnes), 6};
  for (uint32_t nC = 0; nC <= 16; ++nC) t.first[nC] = static_cast<uint8_t>((nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3) * 17 * 4);
  return t;
}();

// residual_block_cavlc() of one block from its statistics through a
// BitRunWriter with room for kMaxCavlcBlockBytes: the bits of the parts
// above in their order (coeff_token with the signs; the levels; total_zeros
// and the runs unless all maxNumCoeff positions hold levels), coeff_token
// from the column of kCoeffTokenByNc that starts at column (ignored for
// chroma DC); withLevels where the caller knows the block has levels.
// Returns the escapes, as PutLevels does.
[[gnu::always_inline]] inline uint32_t PutCavlcBlockInColumn(BitRunWriter& w, const CavlcBlockStats& s, uint32_t column,
                                                             bool chromaDc, uint32_t maxNumCoeff, bool withLevels = false) {
  const uint32_t totalCoeff = s.totalCoeff, trailingOnes = s.trailingOnes;
  const VlcCode c = chromaDc ? CoeffTokenTable[(3 * 17 + totalCoeff) * 4 + trailingOnes]
                             : kCoeffTokenByNc.codes[column + totalCoeff * 4 + trailingOnes];
  w.Put((static_cast<uint32_t>(c.code) << trailingOnes) | s.trailingOneSigns, c.length + trailingOnes);
  if (!withLevels && totalCoeff == 0) return 0;
  const uint32_t escapes =
      totalCoeff > trailingOnes ? PutLevels(w, trailingOnes, totalCoeff, s.levels, totalCoeff - trailingOnes) : 0;
  if (totalCoeff == maxNumCoeff) return escapes;
  const VlcCode tz = chromaDc ? TotalZerosChromaDcTable[s.totalZeros * 3 + totalCoeff - 1]
                              : TotalZerosTable[s.totalZeros * 15 + totalCoeff - 1];
  w.Put(tz.code, tz.length);
  uint32_t zerosLeft = s.totalZeros;
  for (uint32_t i = 0; zerosLeft > 0 && i + 1 < totalCoeff; ++i) {
    const VlcCode c = RunBeforeTable[s.runs[i] * 7 + (zerosLeft < 7 ? zerosLeft : 7) - 1];
    w.Put(c.code, c.length);
    zerosLeft -= s.runs[i];
  }
  return escapes;
}

// The same with the column of nC (0..16).
[[gnu::always_inline]] inline uint32_t PutCavlcBlock(BitRunWriter& w, const CavlcBlockStats& s, int32_t nC, bool chromaDc,
                                                     uint32_t maxNumCoeff) {
  return PutCavlcBlockInColumn(w, s, chromaDc ? 0u : kCoeffTokenByNc.first[nC], chromaDc, maxNumCoeff);
}

// The same on the stream: through a BitRunWriter where the buffer has
// room for the largest block, otherwise through the parts above, which
// bound every write to the buffer.
uint32_t PutCavlcBlock(CH264pBs* bs, const CavlcBlockStats& s, int32_t nC, bool chromaDc, uint32_t maxNumCoeff);

// Bytes a macroblock's residual can span at most: 17 luma blocks (the DC
// block of intra 16x16 and 16 4x4 blocks) and 10 chroma blocks.
constexpr uint32_t kMaxCavlcResidualBytes = 27 * kMaxCavlcBlockBytes;

// Largest level magnitude that CAVLC can code for any suffixLength in the
// Baseline, Main and Extended profiles (the escape with a 12-bit suffix at
// suffixLength 0 or 1).
constexpr int32_t kMaxCavlcLevel = 2063;

}  // namespace SWE
