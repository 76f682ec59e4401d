#pragma once
// A CABAC decoder for checking what the encoder wrote, written from the
// standard's decoding process (initialisation, DecodeDecision with RenormD,
// DecodeBypass, DecodeTerminate) and its binarisations, independently of the
// encoder's code. Only the numeric tables are shared.
#include "bitstream/CabacTables.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CabacTestDecoder {
 public:
  struct Context {
    uint8_t pStateIdx = 0;
    uint8_t valMPS = 0;
  };

  CabacTestDecoder(const uint8_t* data, size_t bytes, size_t bitPosition = 0)
      : m_Data(data), m_Bits(bytes * 8), m_Pos(bitPosition) {}

  // Contexts of an I slice (cabacInitIdc < 0) or of a P/B slice; every
  // context of the tables, with the clipping of the standard's rule.
  void InitContexts(int cabacInitIdc, int sliceQp) {
    const int qp = sliceQp < 0 ? 0 : sliceQp > 51 ? 51 : sliceQp;
    for (uint32_t ctx = 0; ctx < SWE::kCabacContextCount; ++ctx) {
      const bool intraRow = ctx < 11 || (ctx >= 60 && ctx < 70);
      const SWE::CabacInitValue v =
          (cabacInitIdc < 0 || intraRow) ? SWE::CabacInitTableI[ctx] : SWE::CabacInitTablePB[cabacInitIdc][ctx];
      int pre = ((v.m * qp) >> 4) + v.n;
      pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
      contexts[ctx].pStateIdx = static_cast<uint8_t>(pre <= 63 ? 63 - pre : pre - 64);
      contexts[ctx].valMPS = pre <= 63 ? 0 : 1;
    }
    contexts[276] = {63, 0};
  }

  void InitEngine() {
    m_Range = 510;
    m_Offset = ReadBits(9);
  }

  uint32_t Decision(uint32_t ctxIdx) {
    ++bins;
    Context& c = contexts[ctxIdx];
    const uint32_t lps = SWE::RangeTabLPS[c.pStateIdx][(m_Range >> 6) & 3];
    m_Range -= lps;
    uint32_t bin;
    if (m_Offset >= m_Range) {
      bin = 1u - c.valMPS;
      m_Offset -= m_Range;
      m_Range = lps;
      if (c.pStateIdx == 0) c.valMPS = static_cast<uint8_t>(1 - c.valMPS);
      c.pStateIdx = SWE::TransIdxLPS[c.pStateIdx];
    } else {
      bin = c.valMPS;
      c.pStateIdx = SWE::TransIdxMPS[c.pStateIdx];
    }
    while (m_Range < 256) {
      m_Range <<= 1;
      m_Offset = (m_Offset << 1) | ReadBits(1);
    }
    return bin;
  }

  uint32_t Bypass() {
    ++bins;
    m_Offset = (m_Offset << 1) | ReadBits(1);
    if (m_Offset >= m_Range) {
      m_Offset -= m_Range;
      return 1;
    }
    return 0;
  }

  uint32_t Terminate() {
    ++bins;
    m_Range -= 2;
    if (m_Offset >= m_Range) return 1;  // no renormalisation: the last bit read ends the code
    while (m_Range < 256) {
      m_Range <<= 1;
      m_Offset = (m_Offset << 1) | ReadBits(1);
    }
    return 0;
  }

  // Binarisations, decoded as the standard parses them.
  // Unary bins: the first at ctxFirst, the rest at ctxRest (cMax 0 = none).
  uint32_t TruncatedUnary(uint32_t ctxFirst, uint32_t ctxRest, uint32_t cMax) {
    uint32_t value = 0;
    while ((cMax == 0 || value < cMax) && Decision(value == 0 ? ctxFirst : ctxRest) == 1) ++value;
    return value;
  }
  // k-th order Exp-Golomb suffix in bypass bins.
  uint32_t ExpGolombBypass(uint32_t k) {
    uint32_t value = 0;
    while (Bypass() == 1) {
      value += 1u << k;
      ++k;
    }
    while (k-- > 0) value += Bypass() << k;
    return value;
  }
  // coeff_abs_level_minus1: prefix TU (cMax 14) at the given contexts, then
  // the UEG0 suffix.
  uint32_t AbsLevelMinus1(uint32_t ctxFirst, uint32_t ctxRest) {
    uint32_t prefix = TruncatedUnary(ctxFirst, ctxRest, 14);
    return prefix < 14 ? prefix : 14 + ExpGolombBypass(0);
  }
  // One signed mvd component: prefix TU (cMax 9) with increments from the
  // first context, 3, 4, 5, 6, 6, ...; UEG3 suffix; bypass sign.
  int32_t Mvd(uint32_t offset, uint32_t firstInc) {
    uint32_t prefix = 0;
    while (prefix < 9) {
      const uint32_t inc = prefix == 0 ? firstInc : (prefix < 4 ? prefix + 2 : 6);
      if (Decision(offset + inc) == 0) break;
      ++prefix;
    }
    const uint32_t magnitude = prefix < 9 ? prefix : 9 + ExpGolombBypass(3);
    if (magnitude == 0) return 0;
    return Bypass() ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
  }

  uint32_t ReadBits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++m_Pos) {
      const uint32_t bit = m_Pos < m_Bits ? (m_Data[m_Pos / 8] >> (7 - m_Pos % 8)) & 1 : 0;
      if (m_Pos >= m_Bits) ++m_BitsPastEnd;
      v = (v << 1) | bit;
    }
    return v;
  }
  // Skips the alignment bits to the next byte boundary; false if one is 1.
  bool AlignZeroBits() {
    bool zero = true;
    while (m_Pos % 8 != 0) zero = ReadBits(1) == 0 && zero;
    return zero;
  }
  size_t BitPosition() const { return m_Pos; }
  size_t BitsPastEnd() const { return m_BitsPastEnd; }

  Context contexts[SWE::kCabacContextCount];
  uint32_t bins = 0;  // decoded so far, of every kind

 private:
  const uint8_t* m_Data;
  size_t m_Bits;
  size_t m_Pos;
  size_t m_BitsPastEnd = 0;
  uint32_t m_Range = 510;
  uint32_t m_Offset = 0;
};
