#pragma once
// A bitstream position to come back to for coding a macroblock again; with
// CABAC the whole coder state too.
#include "bitstream/Bitstream.h"

#include <cstring>

namespace SWE {

struct BitPosition {
  uint8_t* current;
  uint32_t bitOffset;
  uint64_t bitCount;
  uint64_t cabacBits;
  bool cabac;
  // The coder's copy, written and read with CABAC only: a union, so that the
  // position of every macroblock does not first clear the kilobytes of
  // context variables.
  union CoderCopy {
    CoderCopy() {}
    CabacCoderState state;
  } coder;
};

inline void SaveBitPosition(const CH264pBs* bs, bool cabac, BitPosition* at) {
  at->current = bs->current;
  at->bitOffset = bs->bitOffset;
  at->bitCount = bs->bitCount;
  at->cabac = cabac;
  if (!cabac) return;
  at->cabacBits = bs->CabacBitCount();
  at->coder.state = *bs;
}

// Back to a saved position; everything written since is cleared, so the
// buffer stays zero beyond the write position.
inline void RestoreBitPosition(CH264pBs* bs, const BitPosition& at) {
  uint8_t* end = bs->current + 4;
  uint8_t* limit = bs->start + bs->size;
  if (end > limit) end = limit;
  if (end > at.current + 1) std::memset(at.current + 1, 0, static_cast<size_t>(end - at.current - 1));
  at.current[0] = static_cast<uint8_t>(at.current[0] & (0xFF00u >> at.bitOffset));
  bs->current = at.current;
  bs->bitOffset = at.bitOffset;
  bs->bitCount = at.bitCount;
  if (at.cabac) static_cast<CabacCoderState&>(*bs) = at.coder.state;
}

inline uint64_t BitsSince(const CH264pBs* bs, const BitPosition& at) {
  if (at.cabac) return bs->CabacBitCount() - at.cabacBits;
  return static_cast<uint64_t>(bs->current - at.current) * 8 + bs->bitOffset - at.bitOffset;
}

}  // namespace SWE
