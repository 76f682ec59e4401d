#pragma once
// The CABAC arithmetic coder's per-bin operations, inline: every syntax
// element of a CABAC slice goes through them. A renormalisation shifts range
// and low at once; a byte leaves low every eighth shift (out of line).
#include "bitstream/Bitstream.h"

namespace SWE {

inline void CH264pBs::CabacShifted(uint32_t shifts) {
  const int32_t queued = cabacQueued + static_cast<int32_t>(shifts);
  cabacQueued = queued;
  if (queued >= 8) CabacTakeByte();
}

// The coder's tables by the context byte (CabacContext::packed): the range
// of a least probable bin by the range's quarter, and the byte after a most
// and after a least probable bin (which turns valMPS over at state 0).
struct CabacContextTables {
  uint8_t rangeLps[128][4];
  uint8_t afterMps[128];
  uint8_t afterLps[128];
};

inline constexpr CabacContextTables kCabacByContext = [] {
  CabacContextTables t{};
  for (uint32_t s = 0; s < 128; ++s) {
    const uint32_t state = s >> 1, mps = s & 1;
    for (int q = 0; q < 4; ++q) t.rangeLps[s][q] = RangeTabLPS[state][q];
    t.afterMps[s] = CabacContext::Of(TransIdxMPS[state], mps).packed;
    t.afterLps[s] = CabacContext::Of(TransIdxLPS[state], state == 0 ? 1 - mps : mps).packed;
  }
  return t;
}();

inline void CH264pBs::EncodeBin(uint32_t ctxIdx, uint32_t bin) {
  ++cabacBins;
  EncodeBinUncounted(ctxIdx, bin);
}

inline void CH264pBs::EncodeBinUncounted(uint32_t ctxIdx, uint32_t bin) {
  uint8_t& c = cabacContexts[ctxIdx].packed;
  const uint32_t s = c;
  const uint32_t range = cabacRange;
  // range is 256..510 between bins: its quarter is (range >> 6) - 4.
  const uint32_t lps = kCabacByContext.rangeLps[s][(range >> 6) - 4];
  const uint32_t mpsRange = range - lps;
  if (bin == (s & 1)) {
    c = kCabacByContext.afterMps[s];
    if (mpsRange >= 256) {
      cabacRange = mpsRange;
      return;
    }
    // The table keeps the range of a most probable bin at 128 and up: one
    // shift.
    cabacRange = mpsRange << 1;
    if (!cabacSettled) CabacSettleBefore(1);
    cabacLow <<= 1;
    CabacShifted(1);
    return;
  }
  cabacLow += mpsRange;
  c = kCabacByContext.afterLps[s];
  const uint32_t shifts = static_cast<uint32_t>(__builtin_clz(lps)) - 23;  // lps 6..240: 1..6
  cabacRange = lps << shifts;
  if (!cabacSettled) CabacSettleBefore(shifts);
  cabacLow <<= shifts;
  CabacShifted(shifts);
}

inline void CH264pBs::EncodeBypassBin(uint32_t bin) {
  ++cabacBins;
  EncodeBypassBinUncounted(bin);
}

inline void CH264pBs::EncodeBypassBinUncounted(uint32_t bin) {
  cabacLow = (cabacLow << 1) + (bin ? cabacRange : 0u);
  if (!cabacSettled) CabacSettleAfterBypass();
  CabacShifted(1);
}

}  // namespace SWE
