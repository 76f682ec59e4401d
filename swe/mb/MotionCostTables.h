#pragma once
// The cost model of the decisions: cost = SAD + lambda(QP) x bits.
#include <cstdint>

namespace SWE {

// round(2^(i/6)); lambda(QP) = MvLambdaTable[max(QP - 12, 0)].
inline constexpr uint32_t MvLambdaTable[40] = {1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  4,  4,  4,
                                               5,  6,  6,  7,  8,  9,  10, 11, 13, 14, 16, 18, 20, 23,
                                               25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91};

// Row QP, column bits: bits x lambda(QP). Filled once at start-up.
extern uint16_t MvBitCostTable[52][39];

inline uint32_t Lambda(int32_t qp) { return MvLambdaTable[qp > 12 ? qp - 12 : 0] & 0xFFFF; }

}  // namespace SWE
