// The CABAC coder of a slice: context initialisation, termination and the
// binarisations shared by the syntax writers.
#include "bitstream/CabacEncoder.h"

namespace SWE {

namespace {

constexpr uint32_t kEndOfSliceContext = 276;

// The standard's rule, with pre clipped to 1..126.
CabacContext InitialState(CabacInitValue v, int32_t qp) {
  const int32_t pre = ((v.m * qp) >> 4) + v.n;  // arithmetic shift: floors negative products
  if (pre < 1) return {62, 0};
  if (pre > 126) return {62, 1};
  if (pre <= 63) return {static_cast<uint8_t>(63 - pre), 0};
  return {static_cast<uint8_t>(pre - 64), 1};
}

}  // namespace

void CH264pBs::ResetCabacCoder() {
  cabacRange = 510;
  cabacLow = 0;
  cabacPendingByte = 0;
  cabacPendingBits = 9;
  cabacOutstanding = 0;
}

void CH264pBs::InitCabacIntraSlice(int32_t qp) {
  // Contexts 11..59 serve P and B slices only and are left as they are.
  for (uint32_t ctx = 0; ctx < kCabacContextCount; ++ctx)
    if (ctx < 11 || ctx >= 60) cabacContexts[ctx] = InitialState(CabacInitTableI[ctx], qp);
  cabacContexts[kEndOfSliceContext] = {63, 0};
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
  cabacContexts[kEndOfSliceContext] = {63, 0};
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
  cabacRange -= 2;
  if (bin) {
    cabacLow += cabacRange;
    cabacRange = 2;
  }
  CabacRenormalise();
}

void CH264pBs::FlushCabac() {
  CabacPutBit((cabacLow >> 9) & 1);
  CabacAppendBit((cabacLow >> 8) & 1);
  CabacAppendBit(1);  // rbsp_stop_one_bit (or the last bit before I_PCM samples)
  while (cabacPendingBits != 8) CabacAppendBit(0);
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
  for (uint32_t i = 0; i < ones; ++i) EncodeBin(ctxIdx, 1);
  if (v < 13) EncodeBin(ctxIdx, 0);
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
