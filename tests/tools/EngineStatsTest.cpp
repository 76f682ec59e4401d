/*
 * Fills the engine counters with known numbers, formats them with EngineStatsLine and parses the
 * line back into a map of name to value. Different numbers make a value printed under the wrong
 * name show up. The expected map is built alongside: B slice types and sub-types come from tables,
 * the rest is listed by hand.
 */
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
    // Words without an equals sign are skipped; pcm=1 gives the key pcm and the value 1. std::stol
    // throws if no number follows the sign.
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
  // With start position 0, rfind can match only at the very start, so this is a prefix test. It
  // fixes the order of the first four counters, which the map comparison at the end cannot see.
  EXPECT_EQ(EngineStatsLine(counters).rfind("stats: pcm=0 retries=0 escapes=0 dcraises=0 ", 0), 0u);
  counters.pcmFallbacks = 1;
  counters.qpRetries = 22;
  counters.levelEscapes = 333;
  counters.dcQpRaises = 4444;
  // The three intra counts are also expected as a sum: intra is 5 + 6 + 7 = 18.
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
  // B slices: every type and 8x8 code, and the direct events, each its own value.
  const std::pair<const char*, int> bTypes[] = {
      {"bi4x4", SWE::MBTYPE_INTRA_4X4}, {"bi16x16", SWE::MBTYPE_INTRA_16X16}, {"bipcm", SWE::MBTYPE_PCM},
      {"bl0", SWE::MBTYPE_B_L0_16x16},  {"bl1", SWE::MBTYPE_B_L1_16x16},     {"bskip", SWE::MBTYPE_SKIP},
      {"bdirect", SWE::MBTYPE_B_DIRECT_16x16}, {"bbi", SWE::MBTYPE_B_BI_16x16}, {"b16x8_l0l0", 13},
      {"b8x16_l0l0", 14}, {"b16x8_l1l1", 15}, {"b8x16_l1l1", 16}, {"b16x8_l0l1", 17}, {"b8x16_l0l1", 18},
      {"b16x8_l1l0", 19}, {"b8x16_l1l0", 20}, {"b16x8_bil0", 21}, {"b8x16_bil0", 22}, {"b16x8_bil1", 23},
      {"b8x16_bil1", 24}, {"b16x8_l0bi", 25}, {"b8x16_l0bi", 26}, {"b16x8_l1bi", 27}, {"b8x16_l1bi", 28},
      {"b16x8_bibi", 29}, {"b8x16_bibi", 30}, {"b8x8", SWE::MBTYPE_B_8x8}};
  std::map<std::string, long> bExpected;
  for (const auto& t : bTypes) {
    // The value follows from the type code, so code 13, b16x8_l0l0, gets 113. The intra, PCM and
    // skip codes index this array too, apart from their P slice counts.
    counters.bSliceMbTypes[t.second] = 100 + t.second;
    bExpected[t.first] = 100 + t.second;
  }
  const char* const bSubs[] = {"bsubdirect", "bsubl0_8x8", "bsubl1_8x8", "bsubbi_8x8", "bsubl0_8x4",
                               "bsubl0_4x8", "bsubl1_8x4", "bsubl1_4x8", "bsubbi_8x4", "bsubbi_4x8",
                               "bsubl0_4x4", "bsubl1_4x4", "bsubbi_4x4"};
  for (int s = 0; s < 13; ++s) {
    // The names in bSubs have to stand in the order of the codes from SUB_B_DIRECT up: s = 0 gives
    // bsubdirect 200, s = 12 gives bsubbi_4x4 212.
    counters.bSubMbTypes[SWE::SUB_B_DIRECT + s] = 200 + s;
    bExpected[bSubs[s]] = 200 + s;
  }
  counters.temporalDirectFailures = 301;
  counters.colocatedMissing = 302;
  counters.directNonUniform = 303;
  counters.colocatedDirectNonUniform = 304;
  counters.mixedDirect8x8 = 305;
  counters.transform8x8Mbs = 33;
  counters.transform8x8DirectMbs = 34;
  counters.framePairs = 35;
  counters.fieldPairs = 36;
  counters.mixedLeftFrameEdges = 37;
  counters.mixedLeftFieldEdges = 38;
  counters.mixedTopFrameEdges = 39;
  counters.mixedTopFieldEdges = 40;
  counters.directFrameToField = 41;
  counters.directFieldToFrame = 42;
  bExpected.insert({{"colfrm2fld", 41}, {"colfld2frm", 42}});
  bExpected.insert({{"framepairs", 35}, {"fieldpairs", 36}, {"mixleftframe", 37}, {"mixleftfield", 38},
                    {"mixtopframe", 39}, {"mixtopfield", 40}});
  // Some printed names differ from the fields: directNonUniform is bdirectmixed,
  // colocatedDirectNonUniform is tdcolsplit.
  bExpected.insert({{"t8x8", 33}, {"t8x8direct", 34}, {"tdfail", 301}, {"colmiss", 302}, {"bdirectmixed", 303}, {"tdcolsplit", 304}, {"b8x8mixed", 305}});
  std::map<std::string, long> expected = {
      {"pcm", 1},      {"retries", 22},  {"escapes", 333}, {"dcraises", 4444}, {"pi4x4", 5},     {"pi16x16", 6},
      {"pipcm", 7},    {"p16x16", 8},    {"p16x8", 9},     {"p8x16", 10},      {"p8x8", 11},     {"p8x8ref0", 12},
      {"pskip", 13},   {"intra", 18},    {"sub8x8", 20},   {"sub8x4", 21},     {"sub4x8", 22},   {"sub4x4", 23},
      {"overreach", 30}, {"refmix", 31}, {"zerowords", 32}};
  expected.insert(bExpected.begin(), bExpected.end());
  // Whole maps are compared, so a missing name fails, and so does a printed name that has no entry
  // here.
  EXPECT_EQ(Read(EngineStatsLine(counters)), expected);
}
