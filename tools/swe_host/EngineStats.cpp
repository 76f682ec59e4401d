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
    if (t.code < SWE::MBTYPE_P16x16) intra += n;
    line += " " + std::string(t.name) + "=" + std::to_string(n);
  }
  line += " intra=" + std::to_string(intra);
  static const char* const kShapes[4] = {"sub8x8", "sub8x4", "sub4x8", "sub4x4"};
  for (int s = 0; s < 4; ++s) line += " " + std::string(kShapes[s]) + "=" + std::to_string(c.pSubMbTypes[s].load());
  line += " overreach=" + std::to_string(c.borderOverreach.load()) +
          " refmix=" + std::to_string(c.refIdxMismatches.load());
  line += " zerowords=" + std::to_string(c.cabacZeroWords.load());
  line += " t8x8=" + std::to_string(c.transform8x8Mbs.load());
  return line;
}

}  // namespace SweHost
