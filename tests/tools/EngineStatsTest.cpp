#include "EngineStats.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace SweHost;

namespace {

// name -> value of a stats line.
std::map<std::string, long> Read(const std::string& line) {
  std::map<std::string, long> values;
  std::istringstream words(line);
  std::string word;
  words >> word;  // "stats:"
  while (words >> word) {
    const size_t equals = word.find('=');
    if (equals == std::string::npos) continue;
    values[word.substr(0, equals)] = std::stol(word.substr(equals + 1));
  }
  return values;
}

}  // namespace

// Each counter lands under its own name: the conformance driver reads them by name.
TEST(EngineStats, EachCounterUnderItsName) {
  SWE::MbEngineCounters counters;
  EXPECT_EQ(EngineStatsLine(counters).rfind("stats: pcm=0 retries=0 escapes=0 dcraises=0 ", 0), 0u);
  counters.pcmFallbacks = 1;
  counters.qpRetries = 22;
  counters.levelEscapes = 333;
  counters.dcQpRaises = 4444;
  counters.interSliceMbTypes[SWE::MBTYPE_INTRA_4X4] = 5;
  counters.interSliceMbTypes[SWE::MBTYPE_INTRA_16X16] = 6;
  counters.interSliceMbTypes[SWE::MBTYPE_PCM] = 7;
  counters.interSliceMbTypes[SWE::MBTYPE_P16x16] = 8;
  counters.interSliceMbTypes[SWE::MBTYPE_P16x8] = 9;
  counters.interSliceMbTypes[SWE::MBTYPE_P8x16] = 10;
  counters.interSliceMbTypes[SWE::MBTYPE_P8x8] = 11;
  counters.interSliceMbTypes[SWE::MBTYPE_P8x8_REF0] = 12;
  counters.interSliceMbTypes[SWE::MBTYPE_SKIP] = 13;
  for (int s = 0; s < 4; ++s) counters.pSubMbTypes[s] = 20 + s;
  counters.borderOverreach = 30;
  counters.refIdxMismatches = 31;
  counters.cabacZeroWords = 32;
  counters.transform8x8Mbs = 33;
  const std::map<std::string, long> expected = {
      {"pcm", 1},      {"retries", 22},  {"escapes", 333}, {"dcraises", 4444}, {"pi4x4", 5},     {"pi16x16", 6},
      {"pipcm", 7},    {"p16x16", 8},    {"p16x8", 9},     {"p8x16", 10},      {"p8x8", 11},     {"p8x8ref0", 12},
      {"pskip", 13},   {"intra", 18},    {"sub8x8", 20},   {"sub8x4", 21},     {"sub4x8", 22},   {"sub4x4", 23},
      {"overreach", 30}, {"refmix", 31}, {"zerowords", 32}, {"t8x8", 33}};
  EXPECT_EQ(Read(EngineStatsLine(counters)), expected);
}
