/*
 * Holds the rewinds, the bounds-checked slow path and the codes too long for one store, which the
 * inline writers fall back on. A bit write that does not fit sets the overflow mark, and later
 * ones are dropped until a reset, clear or rewind lifts it.
 */
#include "bitstream/Bitstream.h"

#include <cstring>

namespace SWE {

// The position starts at the end, so a write before the first ClearStream finds no room and only
// marks an overflow.
CBaseBitstream::CBaseBitstream(uint8_t* buffer, uint32_t bytes)
    : current(buffer + bytes), start(buffer), size(bytes) {}

// Clears no bytes: bit writes OR into the current byte, so the buffer must arrive zeroed.
void CBaseBitstream::ResetBuffer(uint8_t* buffer, uint32_t bytes) {
  current = start = buffer;
  size = bytes;
  bitOffset = 0;
  bitCount = 0;
  m_bOverflow = false;
}

void CBaseBitstream::ClearStream() {
  // Written bytes plus the whole bytes a last write may have stored ahead.
  uint8_t* end = start + size;
  uint8_t* dirty = current + 4 < end ? current + 4 : end;
  if (dirty > start) std::memset(start, 0, static_cast<size_t>(dirty - start));
  current = start;
  bitOffset = 0;
  bitCount = 0;
  m_bOverflow = false;
}

CH264pBs::CH264pBs(uint8_t* buffer, uint32_t bytes) : CBaseBitstream(buffer, bytes), nalStart(buffer) {}

void CH264pBs::ResetBuffer(uint8_t* buffer, uint32_t bytes) {
  CBaseBitstream::ResetBuffer(buffer, bytes);
  nalStart = buffer;
  cabacBins = 0;
}

void CH264pBs::ClearStream() {
  CBaseBitstream::ClearStream();
  nalStart = start;
  cabacBins = 0;
}

bool CH264pBs::HasRoomFor(uint32_t bits) const {
  // A write stores whole bytes up to four past the current one.
  const uint32_t used = static_cast<uint32_t>(current - start);
  // Even a 1-bit write needs four bytes left, the width of the store.
  const uint32_t touched = (bitOffset + bits + 7) / 8;
  return !m_bOverflow && used <= size && size - used >= (touched > 4 ? touched : 4);
}

void CH264pBs::PutBitsApart(uint32_t first, uint32_t n1, uint32_t second, uint32_t n2) {
  PutBits(first, n1);
  PutBits(second, n2);
}

void CH264pBs::PutBitsChecked(uint32_t value, uint32_t n) {
  if (!HasRoomFor(n)) {
    m_bOverflow = true;
    return;
  }
  bitCount += n;
  // PutBits filters out n = 0, which would shift by 32. Value 5 in 3 bits at offset 6 gives
  // 0x02800000: 0x02 joins the current byte, 0x80 fills the next, and the offset becomes 1.
  const uint32_t w = (value << (32 - n)) >> bitOffset;
  current[0] |= static_cast<uint8_t>(w >> 24);
  current[1] = static_cast<uint8_t>(w >> 16);
  current[2] = static_cast<uint8_t>(w >> 8);
  current[3] = static_cast<uint8_t>(w);
  current += (bitOffset + n) / 8;
  bitOffset = (bitOffset + n) % 8;
}

void CH264pBs::PutBits32(uint32_t value) {
  PutBits(value >> 24, 8);
  PutBits((value >> 16) & 0xFF, 8);
  PutBits((value >> 8) & 0xFF, 8);
  PutBits(value & 0xFF, 8);
}

uint32_t CH264pBs::PutUEPieces(uint32_t value) {
  // 64 bits keep 0xFFFFFFFF + 1 from wrapping to 0: length is then 32, sent as 24 + 8 zeros and a
  // code of 24 + 9 bits.
  const uint64_t code = static_cast<uint64_t>(value) + 1;
  uint32_t length = 0;
  while ((code >> length) > 1) ++length;  // length = bit length of code - 1
  // length leading zeros, then code in length + 1 bits, in pieces of <= 24.
  for (uint32_t zeros = length; zeros > 0;) {
    uint32_t piece = zeros > 24 ? 24 : zeros;
    PutBits(0, piece);
    zeros -= piece;
  }
  for (int32_t remaining = static_cast<int32_t>(length + 1); remaining > 0;) {
    uint32_t piece = remaining > 24 ? 24 : static_cast<uint32_t>(remaining);
    remaining -= static_cast<int32_t>(piece);
    PutBits(static_cast<uint32_t>(code >> remaining) & ((1u << piece) - 1u), piece);
  }
  return 2 * length + 1;
}

// Put checks no bounds, so the caller's HasRunRoom must cover these pieces too.
BitRunWriter BitRunWriter::WithLongUE(BitRunWriter w, uint32_t value, uint32_t* codeLength) {
  const uint64_t code = static_cast<uint64_t>(value) + 1;
  uint32_t length = 0;
  while ((code >> length) > 1) ++length;  // length = bit length of code - 1
  for (uint32_t zeros = length; zeros > 0;) {
    const uint32_t piece = zeros > 24 ? 24 : zeros;
    w.Put(0, piece);
    zeros -= piece;
  }
  for (int32_t remaining = static_cast<int32_t>(length + 1); remaining > 0;) {
    const uint32_t piece = remaining > 24 ? 24 : static_cast<uint32_t>(remaining);
    remaining -= static_cast<int32_t>(piece);
    w.Put(static_cast<uint32_t>(code >> remaining) & ((1u << piece) - 1u), piece);
  }
  *codeLength = 2 * length + 1;
  return w;
}

void CH264pBs::WriteTrailingBits() {
  PutBits(1, 1);
  // The padding is already 0, so only position and count move: a stop bit at offset 4 leaves 5,
  // and 3 more bits are counted.
  if (bitOffset != 0 && !m_bOverflow) {
    ++current;
    bitCount += 8 - bitOffset;
    bitOffset = 0;
  }
}

// Bytes before nalStart stay, yet bitCount restarts at 0.
void CH264pBs::RewindToNalStart() {
  uint8_t* end = start + size;
  uint8_t* dirty = current + 4 < end ? current + 4 : end;
  if (dirty > nalStart) std::memset(nalStart, 0, static_cast<size_t>(dirty - nalStart));
  current = nalStart;
  bitOffset = 0;
  bitCount = 0;
  cabacBins = 0;
  m_bOverflow = false;
}

}  // namespace SWE
