#pragma once
// The codes of CAVLC levels below the escape, by the level coder's state,
// for the run writer's level loop: one table read a level in place of the
// suffixLength arithmetic and its branches.
#include <cstdint>

namespace SWE {

// One level's code: level_prefix zeros, the 1 and level_suffix in length
// bits of code; length 0 where the level takes the escape (level_prefix 15
// and up), which the writer codes itself. next is the suffixLength after it.
struct CavlcLevelCode {
  uint32_t code, length, next;
};

// reduce is 2 for a first level after fewer than three trailing ones
// (which cannot be +-1), else 0. levelCode is twice the magnitude less 2,
// plus the sign, less reduce; with suffixLength n > 0 its bits above the
// low n are the prefix and the low n the suffix.
constexpr CavlcLevelCode LevelCodeOf(uint32_t suffixLength, uint32_t reduce, int32_t level) {
  const uint32_t magnitude = static_cast<uint32_t>(level < 0 ? -level : level);
  const uint32_t levelCode = 2 * magnitude - 2 + (level < 0 ? 1u : 0u) - reduce;
  if (suffixLength == 0) {
    const uint32_t next = magnitude > 3 ? 2 : 1;
    if (levelCode < 14) return {1, levelCode + 1, next};
    if (levelCode < 30) return {16 + levelCode - 14, 19, next};  // level_prefix 14, a 4-bit suffix
    return {0, 0, next};
  }
  const uint32_t next = suffixLength + (magnitude > (3u << (suffixLength - 1)) && suffixLength < 6 ? 1 : 0);
  if (levelCode >= (15u << suffixLength)) return {0, 0, next};
  return {(1u << suffixLength) | (levelCode & ((1u << suffixLength) - 1)), (levelCode >> suffixLength) + 1 + suffixLength,
          next};
}

// The table's rows: suffixLength 0..6, then suffixLength 0 and 1 with
// reduce 2 (the first level after fewer than three trailing ones). Each row
// holds the levels -kLevelCodeSpan / 2 .. kLevelCodeSpan / 2 - 1.
constexpr uint32_t kLevelCodeRows = 9;
constexpr uint32_t kLevelCodeSpan = 64;
constexpr uint32_t LevelCodeRow(uint32_t suffixLength, uint32_t reduce) {
  return reduce ? 7 + suffixLength : suffixLength;
}

// An entry: code in bits 0..7, length in 8..15 (0: not in the table, the
// escape), and where the next level's row starts (row * kLevelCodeSpan)
// from bit 16. Every code in the table is below 2^7 and at most 19 bits.
struct CavlcLevelTable {
  uint32_t entries[kLevelCodeRows * kLevelCodeSpan];
};

inline constexpr CavlcLevelTable kCavlcLevelTable = [] {
  CavlcLevelTable t{};
  for (uint32_t row = 0; row < kLevelCodeRows; ++row) {
    const uint32_t suffixLength = row < 7 ? row : row - 7, reduce = row < 7 ? 0 : 2;
    for (uint32_t i = 0; i < kLevelCodeSpan; ++i) {
      const int32_t level = static_cast<int32_t>(i) - static_cast<int32_t>(kLevelCodeSpan / 2);
      if (level == 0) continue;
      const CavlcLevelCode c = LevelCodeOf(suffixLength, reduce, level);
      if (c.length == 0) continue;
      t.entries[row * kLevelCodeSpan + i] = c.code | c.length << 8 | c.next * kLevelCodeSpan << 16;
    }
  }
  return t;
}();

}  // namespace SWE
