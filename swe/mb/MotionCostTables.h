#pragma once
// The cost model of the decisions: cost = SAD + lambda(QP) x bits.
#include "mb/MbState.h"

#include <cstdint>

namespace SWE {

// round(2^(i/6)); lambda(QP) = MvLambdaTable[max(QP - 12, 0)].
inline constexpr uint32_t MvLambdaTable[40] = {1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  4,  4,  4,
                                               5,  6,  6,  7,  8,  9,  10, 11, 13, 14, 16, 18, 20, 23,
                                               25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91};

// Row QP, column bits: bits x lambda(QP). Filled once at start-up.
extern uint16_t MvBitCostTable[52][39];

inline uint32_t Lambda(int32_t qp) { return MvLambdaTable[qp > 12 ? qp - 12 : 0] & 0xFFFF; }

// Length in bits of the se(v) code of v, for v in -383..383 (a vector
// difference component in quarter samples); larger magnitudes read the last
// entry, so that a look-up never leaves the table.
constexpr int32_t kSignedCodeLengthRange = 383;
extern const uint8_t* const SignedCodeLengthTable;  // entry v at [v], v = -383..383
inline uint32_t SignedCodeLength(int32_t v) {
  if (v > kSignedCodeLengthRange) v = kSignedCodeLengthRange;
  if (v < -kSignedCodeLengthRange) v = -kSignedCodeLengthRange;
  return SignedCodeLengthTable[v];
}

// The bits of a vector against its predictor (both quarter samples) as a
// cost on the row of the macroblock's QP.
inline uint32_t MvCost(const uint16_t* costRow, int32_t dx, int32_t dy) {
  return costRow[SignedCodeLength(dx) + SignedCodeLength(dy)];
}
inline uint32_t MvCost(const uint16_t* costRow, MotionVector mv, MotionVector pred) {
  return MvCost(costRow, mv.x - pred.x, mv.y - pred.y);
}

// The cost of reference index r of a list with n active references; charged
// even with one reference, where no bit is written.
inline uint32_t RefCost(const uint16_t* costRow, int32_t r, int32_t n) {
  if (n <= 1) return costRow[1];
  if (n == 2) return costRow[r != 0 ? 2 : 1];
  return costRow[SignedCodeLength(r)];
}

// Below this cost (by QP, shifted right by the partition's size) a refined
// partition is taken to carry no residual.
inline constexpr uint32_t ZeroBlockCostThreshold[52] = {
    3,   4,   20,  26,  31,  41,  47,  59,  71,  77,  86,   95,   103,  104,  106,  107,  127,  134,
    141, 167, 185, 198, 205, 212, 234, 294, 304, 314, 325,  335,  346,  357,  409,  461,  540,  653,
    741, 765, 790, 815, 840, 1045, 1259, 1340, 1556, 1772, 2006, 2069, 2102, 2134, 2569, 3290};

// 16-bit cost sums of the search saturate instead of wrapping.
inline uint16_t AddSaturated16(uint32_t a, uint32_t b) {
  const uint32_t sum = a + b;
  return static_cast<uint16_t>(sum > 0xFFFF ? 0xFFFF : sum);
}

}  // namespace SWE
