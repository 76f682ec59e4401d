#pragma once
// Blocks whose levels are all 0, known before the transform: a block whose
// absolute residuals sum to S has no coefficient above w·S, w = 1, 4, 2 for
// the position classes 0, 1, 2 (the largest product of two basis entries),
// so every level is 0 when S·max(w·factor) + rounding < 2^qbits. The
// transform stays exact in 16 bits for such small blocks.
#include <cstdint>
#include <cstdlib>

namespace {

// The largest such S for a quantiser (factorRow by raster position); -1
// when there is none.
inline int32_t ZeroSumLimit4x4(int32_t rounding, const int32_t* factorRow, int32_t qbits) {
    int32_t m = factorRow[0];
    if (4 * factorRow[5] > m) m = 4 * factorRow[5];
    if (2 * factorRow[1] > m) m = 2 * factorRow[1];
    const int32_t room = (1 << qbits) - rounding - 1;
    return room < 0 || m <= 0 ? -1 : room / m;
}

inline bool QuantisesToZero4x4(const int16_t* block, int32_t limit) {
    int32_t sum = 0;
    for (int k = 0; k < 16; ++k) sum += std::abs(static_cast<int32_t>(block[k]));
    return sum <= limit;
}

// What the quantiser leaves of such a block.
inline void SetZeroBlock4x4(int16_t* block, int8_t* numNonZero, uint8_t* lastScanPos) {
    for (int k = 0; k < 16; ++k) block[k] = 0;
    *numNonZero = 0;
    *lastScanPos = 0;
}

}  // namespace
