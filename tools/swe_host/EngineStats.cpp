#include "EngineStats.h"

namespace SweHost {

std::string EngineStatsLine(const SWE::MbEngineCounters& c) {
  return "stats: pcm=" + std::to_string(c.pcmFallbacks.load()) + " retries=" + std::to_string(c.qpRetries.load()) +
         " escapes=" + std::to_string(c.levelEscapes.load()) + " dcraises=" + std::to_string(c.dcQpRaises.load()) +
         " zerowords=" + std::to_string(c.cabacZeroWords.load());
}

}  // namespace SweHost
