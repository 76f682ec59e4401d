#pragma once
#include "mb/MbEngine.h"

#include <string>

namespace SweHost {

// The engine's counters as the one line --stats prints:
// "stats: pcm=N retries=N escapes=N dcraises=N", then the macroblocks of P
// slices by type (pi4x4 .. pskip, intra the intra ones), the P_8x8 block
// shapes (sub8x8 .. sub4x4), and the two checks that must stay 0:
// reference reads past the border (overreach) and mixed reference indices
// inside an 8x8 block (refmix); last the cabac_zero_words of CABAC pictures
// (zerowords).
std::string EngineStatsLine(const SWE::MbEngineCounters& counters);

}  // namespace SweHost
