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
  uint32_t cabacPending;  // with CABAC: CabacPendingBits then
  bool cabac;
  // The coder's copy, written and read with CABAC only: a union, so that the
  // position of every macroblock does not first clear the kilobytes of
  // context variables.
  union CoderCopy {
    CoderCopy() {}
    CabacCoderState state;
  } coder;
};

// CabacBitCount() less bitCount, modulo 2^32 (its terms in 32 bits).
inline uint32_t CabacPendingBits(const CH264pBs* bs) {
  return 8u * (bs->cabacHasCache + bs->cabacOutstanding) + static_cast<uint32_t>(bs->cabacQueued + 1) - bs->cabacSettled;
}

// The coder state in 16-byte moves: the compiler's own copy of this size is
// a string instruction, one step a word with a slow start.
inline void CopyCoderState(CabacCoderState& to, const CabacCoderState& from) {
  unsigned char* d = reinterpret_cast<unsigned char*>(&to);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(&from);
  constexpr size_t kChunks = sizeof(CabacCoderState) / 16;
#pragma GCC unroll 32
  for (size_t i = 0; i < kChunks; ++i) std::memcpy(d + 16 * i, s + 16 * i, 16);
  std::memcpy(d + 16 * kChunks, s + 16 * kChunks, sizeof(CabacCoderState) % 16);
}

inline void SaveBitPosition(const CH264pBs* bs, bool cabac, BitPosition* at) {
  at->current = bs->current;
  at->bitOffset = bs->bitOffset;
  at->bitCount = bs->bitCount;
  at->cabac = cabac;
  if (!cabac) return;
  at->cabacPending = CabacPendingBits(bs);
  CopyCoderState(at->coder.state, *bs);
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
  if (at.cabac) CopyCoderState(*bs, at.coder.state);
}

// The bits since a saved position, those of one macroblock: in 32 bits
// (exact for any difference below 2^32).
inline uint64_t BitsSince(const CH264pBs* bs, const BitPosition& at) {
  if (at.cabac) return static_cast<uint32_t>(bs->bitCount - at.bitCount) + CabacPendingBits(bs) - at.cabacPending;
  return static_cast<uint32_t>(bs->current - at.current) * 8u + bs->bitOffset - at.bitOffset;
}

}  // namespace SWE
