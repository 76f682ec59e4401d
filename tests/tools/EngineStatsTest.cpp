#include "EngineStats.h"

#include <gtest/gtest.h>

using namespace SweHost;

// Each counter lands under its own name: the conformance driver reads them by name.
TEST(EngineStats, EachCounterUnderItsName) {
  SWE::MbEngineCounters counters;
  EXPECT_EQ(EngineStatsLine(counters), "stats: pcm=0 retries=0 escapes=0 dcraises=0 zerowords=0");
  counters.pcmFallbacks = 1;
  counters.qpRetries = 22;
  counters.levelEscapes = 333;
  counters.dcQpRaises = 4444;
  counters.cabacZeroWords = 55555;
  EXPECT_EQ(EngineStatsLine(counters), "stats: pcm=1 retries=22 escapes=333 dcraises=4444 zerowords=55555");
}
