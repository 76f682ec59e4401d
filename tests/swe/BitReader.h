/*
 * Reads single bits, fixed-width fields and Exp-Golomb codes from bytes it does not own, all
 * advancing one shared position.
 */
#pragma once
#include <cstddef>
#include <cstdint>

// An independent MSB-first reader for checking what the writers produced.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t bytes) : m_Data(data), m_Bits(bytes * 8) {}
  uint32_t Bit() {
    uint32_t bit = (m_Data[m_Pos / 8] >> (7 - m_Pos % 8)) & 1;
    ++m_Pos;
    return bit;
  }
  uint64_t Bits(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  uint64_t Ue() {
    int zeros = 0;
    while (Bit() == 0) ++zeros;
    // For 0001000, three zeros give 7 plus the suffix 0, so 7.
    return ((uint64_t{1} << zeros) - 1) + Bits(zeros);
  }
  int64_t Se() {
    uint64_t k = Ue();
    // Codes 1, 2, 3, 4 become 1, -1, 2, -2.
    return (k & 1) ? static_cast<int64_t>((k + 1) / 2) : -static_cast<int64_t>(k / 2);
  }
  size_t Position() const { return m_Pos; }

 private:
  const uint8_t* m_Data;
  size_t m_Bits;
  size_t m_Pos = 0;
};
