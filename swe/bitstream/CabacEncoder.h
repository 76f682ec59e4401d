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

inline void CH264pBs::EncodeBin(uint32_t ctxIdx, uint32_t bin) {
  CabacContext& c = cabacContexts[ctxIdx];
  ++cabacBins;
  const uint32_t state = c.stateIdx;
  const uint32_t range = cabacRange;
  const uint32_t lps = RangeTabLPS[state][(range >> 6) & 3];
  const uint32_t mpsRange = range - lps;
  if (bin == c.valMPS) {
    c.stateIdx = TransIdxMPS[state];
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
  if (state == 0) c.valMPS = static_cast<uint8_t>(1 - c.valMPS);
  c.stateIdx = TransIdxLPS[state];
  const uint32_t shifts = static_cast<uint32_t>(__builtin_clz(lps)) - 23;  // lps 6..240: 1..6
  cabacRange = lps << shifts;
  if (!cabacSettled) CabacSettleBefore(shifts);
  cabacLow <<= shifts;
  CabacShifted(shifts);
}

inline void CH264pBs::EncodeBypassBin(uint32_t bin) {
  ++cabacBins;
  cabacLow = (cabacLow << 1) + (bin ? cabacRange : 0u);
  if (!cabacSettled) CabacSettleAfterBypass();
  CabacShifted(1);
}

}  // namespace SWE
