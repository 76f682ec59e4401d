#pragma once
// Blocks whose levels are all 0, known before the transform: a block whose
// absolute residuals sum to S has no coefficient above w·S, w = 1, 4, 2 for
// the position classes 0, 1, 2 (the largest product of two basis entries),
// so every level is 0 when S·max(w·factor) + rounding < 2^qbits. The
// transform stays exact in 16 bits for such small blocks. After the
// transform, a coefficient quantises to 0 exactly when its magnitude is at
// most (2^qbits - rounding - 1) / factor.
#include "block/transform/FourHalves.h"
#include "block/transform/TransformTables.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace transform_tables_detail {

constexpr int32_t QuantRoom4x4(int intra, int qp) {
    return (1 << (15 + qp / 6)) - (1 << (15 + qp / 6)) / (intra ? 3 : 6) - 1;
}

}  // namespace transform_tables_detail

// The largest such S, by intra (row 1) and QP.
inline constexpr auto QuantZeroSumLimit4x4 = transform_tables_detail::Make2<int32_t, 2, 52>([](int intra, int qp) {
    const int32_t* f = QuantFactors4x4[qp % 6];
    int32_t m = f[0];
    if (4 * f[1] > m) m = 4 * f[1];
    if (2 * f[2] > m) m = 2 * f[2];
    return transform_tables_detail::QuantRoom4x4(intra, qp) / m;
});

// The largest DC coefficient magnitude that quantises to 0 in the chroma
// 2x2 and luma 4x4 DC quantisers, by intra (row 1; the luma DC always
// rounds so) and QP.
inline constexpr auto QuantZeroDcLimit = transform_tables_detail::Make2<int32_t, 2, 52>([](int intra, int qp) {
    const int32_t one = 1 << (16 + qp / 6);
    return (one - one / (intra ? 3 : 6) - 1) / QuantFactors4x4[qp % 6][0];
});

namespace transform_tables_detail {

constexpr bool LimitsFitHalves() {
    for (const auto& row : QuantZeroSumLimit4x4)
        for (int32_t limit : row)
            if (limit < 0 || limit > 0x7FFF) return false;
    return true;
}
static_assert(LimitsFitHalves(), "a block limit leaves no room for the bias of HalvesAbove");

// Four blocks' sums (each at most 4080) two a 32-bit word: a sum plus
// 0x7FFF - limit sets its bit 15 exactly when it is above the limit, and
// carries into nothing beyond it.
inline uint32_t HalvesAbove(int32_t limit) { return (0x7FFFu - static_cast<uint32_t>(limit)) * 0x00010001u; }

}  // namespace transform_tables_detail

// Whether none of count blocks whose absolute residual sums are sads has a
// level. Sixteen go in 16-bit lanes, which the compiler keeps in vectors;
// four two a 32-bit word; fewer one by one.
inline bool BlocksQuantiseToZero4x4(const uint16_t* sads, int count, int intra, int qp) {
    if (count == 4) {
        using namespace four_halves;
        const uint32_t above = transform_tables_detail::HalvesAbove(QuantZeroSumLimit4x4[intra != 0][qp]);
        return (((Load(sads) + above) | (Load(sads + 2) + above)) & kTops) == 0;
    }
    if (count > 4) {
        const uint16_t limit = static_cast<uint16_t>(QuantZeroSumLimit4x4[intra != 0][qp]);
        uint16_t over = 0;
        for (int b = 0; b < count; ++b) over = static_cast<uint16_t>(over | (sads[b] > limit));
        return over == 0;
    }
    uint32_t largest = 0;
    for (int b = 0; b < count; ++b) largest = sads[b] > largest ? sads[b] : largest;
    return largest <= static_cast<uint32_t>(QuantZeroSumLimit4x4[intra != 0][qp]);
}

// Bit b set for each of count blocks that may have AC levels: neither its
// absolute residual sum (sads[b]) nor its sum about its mean (spreads[b],
// from ComputeResidualSpreads) proves it free of them. count is at most 16,
// and a multiple of 4 above 4.
inline uint32_t BlocksThatMayHaveAc4x4(const uint16_t* sads, const uint16_t* spreads, int count, int intra, int qp) {
    if (count > 4) {
        // A flag byte a block in vectors, four bytes to four bits by a
        // multiply (byte i lands on bit 24 + i, nothing carries into them).
        const uint16_t limit = static_cast<uint16_t>(QuantZeroSumLimit4x4[intra != 0][qp]);
        uint8_t flags[16];
        for (int b = 0; b < count; ++b) flags[b] = static_cast<uint8_t>((sads[b] > limit) & (spreads[b] > limit));
        uint32_t bits = 0;
        for (int b = 0; b < count; b += 4) {
            uint32_t four;
            std::memcpy(&four, flags + b, 4);
            bits |= ((four * 0x01020408u) >> 24) << b;
        }
        return bits;
    }
    if (count == 4) {
        using namespace four_halves;
        const uint32_t above = transform_tables_detail::HalvesAbove(QuantZeroSumLimit4x4[intra != 0][qp]);
        return GatherTops((Load(sads) + above) & (Load(spreads) + above) & kTops,
                          (Load(sads + 2) + above) & (Load(spreads + 2) + above) & kTops);
    }
    const uint32_t limit = static_cast<uint32_t>(QuantZeroSumLimit4x4[intra != 0][qp]);
    uint32_t bits = 0;
    for (int b = 0; b < count; ++b) bits |= static_cast<uint32_t>(sads[b] > limit && spreads[b] > limit) << b;
    return bits;
}

// Whether a chroma plane whose 4x4 blocks' absolute residual sums are
// sads[0..3] has no DC level: a 2x2 DC coefficient is a sum of the plane's
// 64 residuals with signs.
inline bool ChromaDcQuantisesToZero(const uint16_t* sads, int intra, int qp) {
    return sads[0] + sads[1] + sads[2] + sads[3] <= QuantZeroDcLimit[intra != 0][qp];
}

// Whether a 16x16 luma area whose 4x4 blocks' absolute residual sums are
// sads[0..15] has no luma DC level: a DC coefficient is half a sum of the
// 256 residuals with signs, rounded down, so at most (sum + 1) / 2.
// The sum stays in 16 bits: sixteen blocks of at most 4080 give at most
// 65280.
inline bool LumaDcQuantisesToZero(const uint16_t* sads, int qp) {
    uint16_t sum = 0;
    for (int b = 0; b < 16; ++b) sum = static_cast<uint16_t>(sum + sads[b]);
    return (int32_t{sum} + 1) / 2 <= QuantZeroDcLimit[1][qp];
}

// Whether a chroma plane so close to its prediction quantises to nothing:
// no level in any of its blocks nor in its DC.
inline bool ChromaPlaneQuantisesToZero(const uint16_t* sads, int intra, int qp) {
    return BlocksQuantiseToZero4x4(sads, 4, intra, qp) && ChromaDcQuantisesToZero(sads, intra, qp);
}

// The largest coefficient magnitude that quantises to 0, by intra, QP and
// raster position.
alignas(16) inline constexpr auto QuantZeroLimit4x4 =
    transform_tables_detail::Make2<std::array<int16_t, 16>, 2, 52>([](int intra, int qp) {
        std::array<int16_t, 16> row{};
        for (int k = 0; k < 16; ++k)
            row[k] = static_cast<int16_t>(transform_tables_detail::QuantRoom4x4(intra, qp) /
                                          QuantFactors4x4[qp % 6][transform_tables_detail::PositionClass4x4(k)]);
        return row;
    });

namespace {

inline bool QuantisesToZero4x4(const int16_t* block, int32_t limit) {
    int32_t sum = 0;
    for (int k = 0; k < 16; ++k) sum += std::abs(static_cast<int32_t>(block[k]));
    return sum <= limit;
}

// What the quantiser leaves of such a block.
inline void SetZeroBlock4x4(int16_t* block, int8_t* numNonZero, uint16_t* levelMask) {
    for (int k = 0; k < 16; ++k) block[k] = 0;
    *numNonZero = 0;
    *levelMask = 0;
}

}  // namespace
