#pragma once
// The CAVLC records of quantised blocks, as the intra and inter coders fill
// them for the residual writers.
#include "mb/MbState.h"
#include "mb/ScanTables.h"

#include "block/transform/Transform.h"

#include <cstdint>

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

// AC levels of a block whose quantiser count is n (negated with a DC level).
inline int AcCount(int8_t n) { return n < 0 ? -1 - n : n; }

}  // namespace SWE
