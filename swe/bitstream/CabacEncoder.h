#pragma once
// The CABAC arithmetic coder's per-bin operations, inline: every syntax
// element of a CABAC slice goes through them.
#include "bitstream/Bitstream.h"

namespace SWE {

inline void CH264pBs::CabacAppendBit(uint32_t bit) {
  cabacPendingByte = (cabacPendingByte << 1) | bit;
  if (--cabacPendingBits != 0) return;
  // The first byte after a reset collects 9 bits: its first bit, which the
  // coder always produces and the standard drops, falls off the top.
  if (!m_bOverflow && current < start + size) {
    *current++ = static_cast<uint8_t>(cabacPendingByte);
    bitCount += 8;
  } else {
    m_bOverflow = true;
  }
  cabacPendingByte = 0;
  cabacPendingBits = 8;
}

inline void CH264pBs::CabacPutBit(uint32_t bit) {
  CabacAppendBit(bit);
  for (; cabacOutstanding != 0; --cabacOutstanding) CabacAppendBit(1 - bit);
}

inline void CH264pBs::CabacRenormalise() {
  while (cabacRange < 256) {
    if (cabacLow >= 512) {
      CabacPutBit(1);
      cabacLow -= 512;
    } else if (cabacLow < 256) {
      CabacPutBit(0);
    } else {
      ++cabacOutstanding;
      cabacLow -= 256;
    }
    cabacLow <<= 1;
    cabacRange <<= 1;
  }
}

inline void CH264pBs::EncodeBin(uint32_t ctxIdx, uint32_t bin) {
  CabacContext& c = cabacContexts[ctxIdx];
  ++cabacBins;
  const uint32_t lps = RangeTabLPS[c.stateIdx][(cabacRange >> 6) & 3];
  cabacRange -= lps;
  if (bin != c.valMPS) {
    cabacLow += cabacRange;
    cabacRange = lps;
    if (c.stateIdx == 0) c.valMPS = static_cast<uint8_t>(1 - c.valMPS);
    c.stateIdx = TransIdxLPS[c.stateIdx];
  } else {
    c.stateIdx = TransIdxMPS[c.stateIdx];
  }
  CabacRenormalise();
}

inline void CH264pBs::EncodeBypassBin(uint32_t bin) {
  ++cabacBins;
  cabacLow <<= 1;
  if (bin) cabacLow += cabacRange;
  if (cabacLow >= 1024) {
    CabacPutBit(1);
    cabacLow -= 1024;
  } else if (cabacLow < 512) {
    CabacPutBit(0);
  } else {
    ++cabacOutstanding;
    cabacLow -= 512;
  }
}

}  // namespace SWE
