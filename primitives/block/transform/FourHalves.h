#pragma once
// Four 16-bit values as two 32-bit words, two a word (the first value in
// the low half): plain integer tests on all four at once, each value's
// answer in bit 15 of its half.
#include <cstdint>
#include <cstring>

namespace four_halves {

inline constexpr uint32_t kTops = 0x80008000u;  // bit 15 of both halves

inline uint32_t Load(const void* pair) {
    uint32_t w;
    std::memcpy(&w, pair, sizeof w);
    return w;
}

// Each half's bit 15 set exactly when the half is not 0: its low 15 bits
// plus 0x7FFF reach bit 15 unless they are 0, and its own bit 15 is or'd in.
inline uint32_t NonZeroTops(uint32_t w) { return (((w & 0x7FFF7FFFu) + 0x7FFF7FFFu) | w) & kTops; }

// Bits 15 and 31 of x (values 0, 1) and of y (values 2, 3) to bits 0-3.
inline uint32_t GatherTops(uint32_t x, uint32_t y) {
    const uint32_t v = x >> 15 | y >> 13;  // bits 0, 16, 2, 18
    return (v | v >> 15) & 0xFu;
}

// Bit q set for each of the four values that is not 0.
inline uint32_t NonZeroBits4(const int16_t* values) {
    return GatherTops(NonZeroTops(Load(values)), NonZeroTops(Load(values + 2)));
}

}  // namespace four_halves
