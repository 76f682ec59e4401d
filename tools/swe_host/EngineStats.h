#pragma once
#include "mb/MbEngine.h"

#include <string>

namespace SweHost {

// The engine's counters as the one line --stats prints:
// "stats: pcm=N retries=N escapes=N dcraises=N zerowords=N".
std::string EngineStatsLine(const SWE::MbEngineCounters& counters);

}  // namespace SweHost
