// The CABAC coder of a slice: context initialisation, termination and the
// binarisations shared by the syntax writers.
#include "bitstream/CabacEncoder.h"

namespace SWE {

namespace {

constexpr uint32_t kEndOfSliceContext = 276;

// The standard's rule, with pre clipped to 1..126.
CabacContext InitialState(CabacInitValue v, int32_t qp) {
  const int32_t pre = ((v.m * qp) >> 4) + v.n;  // arithmetic shift: floors negative products
  if (pre < 1) return CabacContext::Of(62, 0);
  if (pre > 126) return CabacContext::Of(62, 1);
  if (pre <= 63) return CabacContext::Of(static_cast<uint32_t>(63 - pre), 0);
  return CabacContext::Of(static_cast<uint32_t>(pre - 64), 1);
}

}  // namespace

void CH264pBs::ResetCabacCoder() {
  cabacRange = 510;
  cabacLow = 0;
  cabacQueued = -1;
  cabacCache = 0;
  cabacHasCache = 0;
  cabacOutstanding = 0;
  cabacSettled = 0;
}

void CH264pBs::CabacStore(uint32_t byte) {
  if (!m_bOverflow && current < start + size) {
    *current++ = static_cast<uint8_t>(byte);
    bitCount += 8;
  } else {
    m_bOverflow = true;
  }
}

void CH264pBs::CabacTakeByte() {
  // Before the first byte, low holds one bit more: the first, which is not
  // sent, falls into the carry's place, and is always 0.
  const uint32_t below = static_cast<uint32_t>(cabacQueued + 2);
  const uint32_t byte = cabacLow >> below;
  cabacLow &= (1u << below) - 1u;
  cabacQueued -= 8;
  // Most bytes: no carry, not 0xFF, none outstanding, a waiting byte to store
  // with room for it; it goes out and this one waits.
  if (byte < 0xFF && cabacHasCache && cabacOutstanding == 0 && !m_bOverflow && current < start + size) {
    *current++ = static_cast<uint8_t>(cabacCache);
    bitCount += 8;
    cabacCache = byte;
    return;
  }
  CabacPutByte(byte);
}

void CH264pBs::CabacPutByte(uint32_t byte) {
  if (byte >= 0x100) {
    // A carry: the waiting byte goes up by one, the 0xFF bytes after it
    // become 0x00, and none of them can change again.
    if (cabacHasCache) CabacStore(cabacCache + 1);
    for (; cabacOutstanding != 0; --cabacOutstanding) CabacStore(0);
    cabacHasCache = 0;
    byte &= 0xFF;
  }
  if (byte == 0xFF) {
    ++cabacOutstanding;
    return;
  }
  if (cabacHasCache) CabacStore(cabacCache);
  for (; cabacOutstanding != 0; --cabacOutstanding) CabacStore(0xFF);
  cabacCache = byte;
  cabacHasCache = 1;
}

// Until a bit is settled every bit taken out is 1 and low is the code
// value's bits below them: the bit-by-bit codILow is low less the top bit
// of the shifts plus 512. A shift settles a bit unless it finds that at
// 256..511, so the next shifts leave all outstanding while low is at the
// top bit less 256 >> (shifts - 1) and up.
void CH264pBs::CabacSettleBefore(uint32_t shifts) {
  const uint32_t top = 1u << (10 + cabacQueued);
  if (cabacLow + (256u >> (shifts - 1)) < top) cabacSettled = 1;
}

// The bypass shift (made, low doubled with the range added) left its bit
// outstanding where the bit-by-bit codILow came to 512..1023.
void CH264pBs::CabacSettleAfterBypass() {
  const uint32_t top = 1u << (11 + cabacQueued);
  if (cabacLow + 512 < top) cabacSettled = 1;
}

void CH264pBs::InitCabacIntraSlice(int32_t qp) {
  // Contexts 11..59 serve P and B slices only and are left as they are.
  for (uint32_t ctx = 0; ctx < kCabacContextCount; ++ctx)
    if (ctx < 11 || ctx >= 60) cabacContexts[ctx] = InitialState(CabacInitTableI[ctx], qp);
  cabacContexts[kEndOfSliceContext] = CabacContext::Of(63, 0);
  ResetCabacCoder();
  cabacBins = 0;
  AlignWithOneBits();
}

void CH264pBs::InitCabacInterSlice(int32_t qp, int32_t cabacInitIdc) {
  const CabacInitValue* column = CabacInitTablePB[cabacInitIdc];
  for (uint32_t ctx = 0; ctx < kCabacContextCount; ++ctx) {
    const bool common = ctx < 11 || (ctx >= 60 && ctx < 70);
    cabacContexts[ctx] = InitialState(common ? CabacInitTableI[ctx] : column[ctx], qp);
  }
  cabacContexts[kEndOfSliceContext] = CabacContext::Of(63, 0);
  ResetCabacCoder();
  cabacBins = 0;
  AlignWithOneBits();
}

void CH264pBs::AlignWithOneBits() {
  if (bitOffset == 0) return;
  if (m_bOverflow || current >= start + size) {
    m_bOverflow = true;
    return;
  }
  *current |= static_cast<uint8_t>(0xFFu >> bitOffset);
  ++current;
  bitCount += 8 - bitOffset;
  bitOffset = 0;
}

void CH264pBs::EncodeTerminateBin(uint32_t bin) {
  ++cabacBins;
  uint32_t range = cabacRange - 2;
  if (bin) {
    cabacLow += range;
    range = 2;
  }
  if (range >= 256) {
    cabacRange = range;
    return;
  }
  const uint32_t shifts = static_cast<uint32_t>(__builtin_clz(range)) - 23;  // 1..7
  cabacRange = range << shifts;
  if (!cabacSettled) CabacSettleBefore(shifts);
  cabacLow <<= shifts;
  CabacShifted(shifts);
}

void CH264pBs::FlushCabac() {
  // codILow's bits 9 and 8, the stop bit (rbsp_stop_one_bit, or the last bit
  // before I_PCM samples) in place of bit 7, zeros to the end of the byte:
  // cabacQueued + 3 bits after the bytes taken out, padded to whole bytes.
  const uint32_t pad = (8u - static_cast<uint32_t>(cabacQueued + 3) % 8u) % 8u;
  cabacLow = ((cabacLow | 0x80u) & ~0x7Fu) << pad;
  cabacQueued += static_cast<int32_t>(pad);
  while (cabacQueued + 3 > 0) CabacTakeByte();
  if (cabacHasCache) CabacStore(cabacCache);
  for (; cabacOutstanding != 0; --cabacOutstanding) CabacStore(0xFF);
  cabacHasCache = 0;
  cabacLow = 0;
  cabacQueued = -1;
  cabacSettled = 0;
}

void CH264pBs::EncodeTruncatedUnary(uint32_t ctxIdx, uint32_t ctxStep, uint32_t value, uint32_t cMax) {
  if (value == 0) {
    EncodeBin(ctxIdx, 0);
    return;
  }
  EncodeBin(ctxIdx, 1);
  for (uint32_t i = 1; i < value; ++i) EncodeBin(ctxIdx + ctxStep, 1);
  if (value < cMax) EncodeBin(ctxIdx + ctxStep, 0);
}

void CH264pBs::EncodeExpGolombBypass(uint32_t value, uint32_t k) {
  while (value >= (1u << k)) {
    EncodeBypassBin(1);
    value -= 1u << k;
    ++k;
  }
  EncodeBypassBin(0);
  while (k-- > 0) EncodeBypassBin((value >> k) & 1);
}

void CH264pBs::EncodeAbsLevelRemainder(uint32_t ctxIdx, uint32_t v) {
  if (v == 0) {
    EncodeBin(ctxIdx, 0);
    return;
  }
  const uint32_t ones = v < 13 ? v : 13;
  cabacBins += v < 13 ? v + 1 : 13;  // the bypass bins count themselves
  for (uint32_t i = 0; i < ones; ++i) EncodeBinUncounted(ctxIdx, 1);
  if (v < 13) EncodeBinUncounted(ctxIdx, 0);
  else EncodeExpGolombBypass(v - 13, 0);
}

void CH264pBs::EncodeMvdRemainder(uint32_t ctxIdx, uint32_t v) {
  if (v == 0) {
    EncodeBin(ctxIdx, 0);
    return;
  }
  const uint32_t ones = v < 8 ? v : 8;
  for (uint32_t i = 0; i < ones; ++i) EncodeBin(ctxIdx + (i < 3 ? i : 3), 1);
  if (v < 8) EncodeBin(ctxIdx + (v < 3 ? v : 3), 0);
  else EncodeExpGolombBypass(v - 8, 3);
}

}  // namespace SWE
