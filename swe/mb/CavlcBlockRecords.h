#pragma once
// The CAVLC records of quantised blocks, as the intra and inter coders fill
// them for the residual writers.
#include "mb/MbState.h"
#include "mb/ScanTables.h"

#include "block/transform/FourHalves.h"
#include "block/transform/Transform.h"

#include <cstdint>
#include <cstring>

namespace SWE {

// A block without levels.
inline void ResetStats(CavlcBlockStats& s, uint8_t totalZeros) {
  s.trailingOnes = s.trailingOneSigns = s.totalCoeff = 0;
  s.totalZeros = totalZeros;
}

// CAVLC statistics of scan positions first..last; returns the levels coded.
inline uint8_t CollectStats(const int16_t* levels, int first, uint8_t last, const uint32_t* scan, CavlcBlockStats& s) {
  ComputeCavlcRecord4x4(levels, static_cast<uint8_t>(first), scan, last, &s);
  return s.totalCoeff;
}

// The records of the blocks of levels side by side at blocks whose bits j
// are set in which, over scan positions first..15 (masks[j]: the scan
// positions of block j's levels, as the quantiser gives them; scan: the
// slice's scan4x4): block j's into records[index[j]].
inline void CollectBlockStats(const int16_t* blocks, uint32_t which, int first, const uint16_t* masks,
                              const uint8_t* index, const uint32_t* scan, CavlcBlockStats* records) {
  ComputeCavlcRecords4x4(blocks, which, static_cast<uint8_t>(first), masks, scan, index, records);
}

// Each block's own record index.
inline constexpr uint8_t kOwnRecords[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The levels of an 8x8 block (raster order) in the record form the CABAC
// writer reads: every nonzero level with the zeros below it, the highest
// frequency first (no trailing ones set apart). Returns the levels.
inline uint8_t CollectStats8x8(const int16_t* levels, const Scan8x8& scan, CavlcBlockStats& s) {
  ResetStats(s, 0);
  int highest = -1, previous = -1;
  for (int p = 63; p >= 0; --p) {
    const int16_t v = levels[scan.forward[p]];
    if (v == 0) continue;
    if (highest < 0) highest = p;
    else s.runs[s.totalCoeff - 1] = static_cast<uint8_t>(previous - p - 1);
    s.levels[s.totalCoeff] = v;
    s.runs[s.totalCoeff] = 0;
    s.totalCoeff = static_cast<uint8_t>(s.totalCoeff + 1);
    previous = p;
  }
  if (highest >= 0) s.totalZeros = static_cast<uint8_t>(highest + 1 - s.totalCoeff);
  return s.totalCoeff;
}

// AC levels of a block whose quantiser count is n (negated with a DC level).
inline int AcCount(int8_t n) { return n < 0 ? -1 - n : n; }

// Bit b from the high bit of byte b of flags (the other bits 0).
inline uint32_t GatherByteFlags4(uint32_t flags) { return (flags * 0x00204081u) >> 28; }

// Bit b set for each byte b of x that is not 0.
inline uint32_t NonZeroBytes4(uint32_t x) {
  return GatherByteFlags4((((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | x) & 0x80808080u);
}

// Bit b set for each of the four counts of x (byte b) with AC levels, any
// count but 0 and -1: each byte plus 1 without carries, then bits 1-7 tested.
inline uint32_t AcBlockBits4(uint32_t x) {
  const uint32_t plusOne = ((x & 0x7F7F7F7Fu) + 0x01010101u) ^ (x & 0x80808080u);
  return NonZeroBytes4(plusOne & 0xFEFEFEFEu);
}

inline uint32_t LoadBytes4(const int8_t* p) {
  uint32_t x;
  std::memcpy(&x, p, 4);
  return x;
}

// The same for count (a multiple of 4) blocks.
inline uint32_t AcBlockBits(const int8_t* counts, int count) {
  uint32_t bits = 0;
  for (int b = 0; b < count; b += 4) bits |= AcBlockBits4(LoadBytes4(counts + b)) << b;
  return bits;
}

// Bit b set for each of count (a multiple of 4) counts that is not 0.
inline uint32_t NonZeroCountBits(const int8_t* counts, int count) {
  uint32_t bits = 0;
  for (int b = 0; b < count; b += 4) bits |= NonZeroBytes4(LoadBytes4(counts + b)) << b;
  return bits;
}

// Whether the four levels of a chroma DC block are all 0.
inline bool AllZero2x2(const int16_t* levels) {
  uint64_t all;
  std::memcpy(&all, levels, sizeof all);
  return all == 0;
}

// Bit q set for each of the four DCs that is not 0.
inline uint32_t NonZeroDcBits2x2(const int16_t* dcs) {
  if (AllZero2x2(dcs)) return 0;
  return four_halves::NonZeroBits4(dcs);
}

}  // namespace SWE
