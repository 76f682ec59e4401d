#pragma once
// The CAVLC records of quantised blocks, as the intra and inter coders fill
// them for the residual writers.
#include "mb/MbState.h"
#include "mb/ScanTables.h"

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
inline uint8_t CollectStats(const int16_t* levels, int first, uint8_t last, int32_t fieldPicture, CavlcBlockStats& s) {
  ComputeCavlcStats4x4(levels, static_cast<uint8_t>(first), ScanFor(fieldPicture).forward, last, &s.trailingOnes,
                       &s.trailingOneSigns, &s.totalCoeff, &s.totalZeros, s.levels, s.runs);
  return s.totalCoeff;
}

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

// Whether the four levels of a chroma DC block are all 0.
inline bool AllZero2x2(const int16_t* levels) {
  uint64_t all;
  std::memcpy(&all, levels, sizeof all);
  return all == 0;
}

}  // namespace SWE
