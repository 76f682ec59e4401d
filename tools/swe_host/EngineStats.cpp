/*
 * Turns the engine's counters into a single line of name=value fields, with no line break at the
 * end. The line grows from front to back: totals, P slice types and shapes, B slice types, then
 * direct prediction, 8x8 transform and frame or field pair counts. Small tables tie printed names
 * to counter indices, some by explicit code and others by position alone, so the order of names in
 * the latter must follow the engine's numbering. Each counter is loaded separately, so a line made
 * while the engine runs may mix different moments.
 */
#include "EngineStats.h"

namespace SweHost {

std::string EngineStatsLine(const SWE::MbEngineCounters& c) {
  std::string line = "stats: pcm=" + std::to_string(c.pcmFallbacks.load()) +
                     " retries=" + std::to_string(c.qpRetries.load()) + " escapes=" + std::to_string(c.levelEscapes.load()) +
                     " dcraises=" + std::to_string(c.dcQpRaises.load());
  // Macroblocks of P slices by type, and the shapes of P_8x8 blocks.
  static const struct {
    const char* name;
    int code;
  } kTypes[] = {{"pi4x4", SWE::MBTYPE_INTRA_4X4}, {"pi16x16", SWE::MBTYPE_INTRA_16X16}, {"pipcm", SWE::MBTYPE_PCM},
                {"p16x16", SWE::MBTYPE_P16x16},   {"p16x8", SWE::MBTYPE_P16x8},         {"p8x16", SWE::MBTYPE_P8x16},
                {"p8x8", SWE::MBTYPE_P8x8},       {"p8x8ref0", SWE::MBTYPE_P8x8_REF0},  {"pskip", SWE::MBTYPE_SKIP}};
  long intra = 0;
  for (const auto& t : kTypes) {
    const long n = c.interSliceMbTypes[t.code].load();
    // A type counts as intra when its code lies below MBTYPE_P16x16, so this sum depends on the
    // engine's numbering and not on the names. If 5, 2 and 1 macroblocks fall below it, intra is
    // 8.
    if (t.code < SWE::MBTYPE_P16x16) intra += n;
    line += " " + std::string(t.name) + "=" + std::to_string(n);
  }
  line += " intra=" + std::to_string(intra);
  static const char* const kShapes[4] = {"sub8x8", "sub8x4", "sub4x8", "sub4x4"};
  for (int s = 0; s < 4; ++s) line += " " + std::string(kShapes[s]) + "=" + std::to_string(c.pSubMbTypes[s].load());
  line += " overreach=" + std::to_string(c.borderOverreach.load()) +
          " refmix=" + std::to_string(c.refIdxMismatches.load());
  line += " zerowords=" + std::to_string(c.cabacZeroWords.load());
  // Macroblocks of B slices by type, the codes of B_8x8 blocks, and the
  // direct derivations that failed.
  static const char* const kPairs[9] = {"l0l0", "l1l1", "l0l1", "l1l0", "bil0", "bil1", "l0bi", "l1bi", "bibi"};
  static const char* const kSingle[] = {"bi4x4", "bi16x16", "bipcm"};
  // Here the position is the code itself: 0 to 2 index bSliceMbTypes directly.
  for (int t = 0; t < 3; ++t) line += " " + std::string(kSingle[t]) + "=" + std::to_string(c.bSliceMbTypes[t].load());
  static const struct {
    const char* name;
    int code;
  } kBTypes[] = {{"bl0", SWE::MBTYPE_B_L0_16x16}, {"bl1", SWE::MBTYPE_B_L1_16x16}, {"bbi", SWE::MBTYPE_B_BI_16x16},
                 {"bskip", SWE::MBTYPE_SKIP},     {"bdirect", SWE::MBTYPE_B_DIRECT_16x16}, {"b8x8", SWE::MBTYPE_B_8x8}};
  for (const auto& t : kBTypes) line += " " + std::string(t.name) + "=" + std::to_string(c.bSliceMbTypes[t.code].load());
  // Each list pair owns two neighbouring counters, 16x8 first and 8x16 second. For k = 3 and shape
  // = 1 the index is MBTYPE_B_16x8_FIRST + 7, printed as b8x16_l1l0.
  for (int k = 0; k < 9; ++k)
    for (int shape = 0; shape < 2; ++shape)
      line += std::string(shape ? " b8x16" : " b16x8") + "_" + kPairs[k] + "=" +
              std::to_string(c.bSliceMbTypes[SWE::MBTYPE_B_16x8_FIRST + 2 * k + shape].load());
  static const char* const kSubs[13] = {"bsubdirect", "bsubl0_8x8", "bsubl1_8x8", "bsubbi_8x8", "bsubl0_8x4",
                                        "bsubl0_4x8", "bsubl1_8x4", "bsubl1_4x8", "bsubbi_8x4", "bsubbi_4x8",
                                        "bsubl0_4x4", "bsubl1_4x4", "bsubbi_4x4"};
  // The names are offsets from SUB_B_DIRECT: s = 4 prints bsubl0_8x4, so a name moved within kSubs
  // would label another counter.
  for (int s = 0; s < 13; ++s)
    line += " " + std::string(kSubs[s]) + "=" + std::to_string(c.bSubMbTypes[SWE::SUB_B_DIRECT + s].load());
  line += " tdfail=" + std::to_string(c.temporalDirectFailures.load()) +
          " colmiss=" + std::to_string(c.colocatedMissing.load()) +
          " bdirectmixed=" + std::to_string(c.directNonUniform.load()) +
          " tdcolsplit=" + std::to_string(c.colocatedDirectNonUniform.load()) +
          " b8x8mixed=" + std::to_string(c.mixedDirect8x8.load());
  line += " t8x8=" + std::to_string(c.transform8x8Mbs.load()) +
          " t8x8direct=" + std::to_string(c.transform8x8DirectMbs.load());
  line += " framepairs=" + std::to_string(c.framePairs.load()) + " fieldpairs=" + std::to_string(c.fieldPairs.load()) +
          " mixleftframe=" + std::to_string(c.mixedLeftFrameEdges.load()) +
          " mixleftfield=" + std::to_string(c.mixedLeftFieldEdges.load()) +
          " mixtopframe=" + std::to_string(c.mixedTopFrameEdges.load()) +
          " mixtopfield=" + std::to_string(c.mixedTopFieldEdges.load());
  line += " colfrm2fld=" + std::to_string(c.directFrameToField.load()) +
          " colfld2frm=" + std::to_string(c.directFieldToFrame.load());
  return line;
}

}  // namespace SweHost
