#pragma once
// Quantisation and scaling tables of the transform primitives, derived at
// compile time from the H.264 tables so that every slot reads one copy.
#include "block/H264Tables.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace transform_tables_detail {

constexpr int32_t PositionClass4x4(int k) {
    const int x = k & 3, y = k >> 2;
    return ((x | y) & 1) == 0 ? 0 : ((x & y) & 1) ? 1 : 2;
}

constexpr int32_t PositionClass8x8(int k) {
    const int x = k & 7, y = k >> 3;
    if (y % 4 == 0 && x % 4 == 0) return 0;
    if (y % 2 == 1 && x % 2 == 1) return 1;
    if (y % 4 == 2 && x % 4 == 2) return 2;
    if ((y % 4 == 0 && x % 2 == 1) || (y % 2 == 1 && x % 4 == 0)) return 3;
    if ((y % 4 == 0 && x % 4 == 2) || (y % 4 == 2 && x % 4 == 0)) return 4;
    return 5;
}

template <typename T, size_t N, typename F>
constexpr std::array<T, N> Make(F f) {
    std::array<T, N> a{};
    for (size_t i = 0; i < N; ++i) a[i] = static_cast<T>(f(static_cast<int>(i)));
    return a;
}

template <typename T, size_t R, size_t C, typename F>
constexpr std::array<std::array<T, C>, R> Make2(F f) {
    std::array<std::array<T, C>, R> a{};
    for (size_t r = 0; r < R; ++r)
        for (size_t c = 0; c < C; ++c) a[r][c] = static_cast<T>(f(static_cast<int>(r), static_cast<int>(c)));
    return a;
}

}  // namespace transform_tables_detail

// 0 for both coordinates even, 1 for both odd, 2 otherwise.
inline constexpr auto QuantPositionClass4x4 =
    transform_tables_detail::Make<int32_t, 16>(transform_tables_detail::PositionClass4x4);
inline constexpr auto QpDiv6Table = transform_tables_detail::Make<int32_t, 52>([](int qp) { return qp / 6; });
inline constexpr auto QpMod6Table = transform_tables_detail::Make<int32_t, 52>([](int qp) { return qp % 6; });

// The 4x4 quantiser's shift 15 + QP / 6 and its rounding 2^shift / 3 (intra,
// row 1) or / 6 (inter, row 0), by QP.
inline constexpr auto QuantShift4x4ByQp = transform_tables_detail::Make<int32_t, 52>([](int qp) { return 15 + qp / 6; });
inline constexpr auto QuantRounding4x4ByQp = transform_tables_detail::Make2<int32_t, 2, 52>(
    [](int intra, int qp) { return (1 << (15 + qp / 6)) / (intra ? 3 : 6); });

// normAdjust4x4 scaled by 2^(QP / 6), by QP and position class.
inline constexpr auto DequantFactorsByQp = transform_tables_detail::Make2<int32_t, 52, 3>(
    [](int qp, int c) { return NormAdjust4x4[qp % 6][c] << (qp / 6); });

// QuantFactors4x4 spread over the 16 raster positions; 32-bit values whose
// high halves are zero, so a 16-bit multiply-add gives the whole product.
alignas(16) inline constexpr auto QuantFactorRows = transform_tables_detail::Make2<int32_t, 6, 16>(
    [](int r, int k) { return QuantFactors4x4[r][transform_tables_detail::PositionClass4x4(k)]; });

// The same factors in 16 bits (all below 2^15), for 16x16 -> 32-bit products.
alignas(16) inline constexpr auto QuantFactorRows16 = transform_tables_detail::Make2<uint16_t, 6, 16>(
    [](int r, int k) { return QuantFactors4x4[r][transform_tables_detail::PositionClass4x4(k)]; });

// DequantFactorsByQp by raster position; position 0 holds 1 because the DC
// arrives already scaled.
alignas(16) inline constexpr auto DequantFactorRows = transform_tables_detail::Make2<int16_t, 52, 16>(
    [](int qp, int k) { return k == 0 ? 1 : NormAdjust4x4[qp % 6][transform_tables_detail::PositionClass4x4(k)] << (qp / 6); });

// Rounding of the DC quantisers: row 0 inter (2^(16+p) / 6), row 1 intra (/ 3).
inline constexpr auto DcQuantRoundingTable = transform_tables_detail::Make2<int32_t, 2, 9>(
    [](int intra, int p) { return (int64_t{1} << (16 + p)) / (intra ? 3 : 6); });

// Luma DC scale: v(QP % 6, 0) x 2^max(0, QP / 6 - 2).
inline constexpr auto DequantDcFactorByQp = transform_tables_detail::Make<int32_t, 52>(
    [](int qp) { return NormAdjust4x4[qp % 6][0] << (qp / 6 > 2 ? qp / 6 - 2 : 0); });

inline constexpr auto PositionClass8x8Table =
    transform_tables_detail::Make<uint8_t, 64>(transform_tables_detail::PositionClass8x8);
alignas(16) inline constexpr auto Dequant8x8Base = transform_tables_detail::Make2<uint16_t, 6, 64>(
    [](int r, int k) { return NormAdjust8x8[r][transform_tables_detail::PositionClass8x8(k)]; });
alignas(16) inline constexpr auto Quant8x8Base = transform_tables_detail::Make2<int16_t, 6, 64>(
    [](int r, int k) { return QuantFactors8x8[r][transform_tables_detail::PositionClass8x8(k)]; });
// 16384 / m rounded down; entry 0 unused.
inline constexpr auto ReciprocalTableU8 =
    transform_tables_detail::Make<uint16_t, 256>([](int m) { return m ? 16384 / m : 0; });

// 0 below 0, the index for 0..255, 255 above; index with ClipU8[-256..511].
inline constexpr auto ClipU8Table =
    transform_tables_detail::Make<uint8_t, 768>([](int i) { return i < 256 ? 0 : i > 511 ? 255 : i - 256; });
inline constexpr const uint8_t* ClipU8 = ClipU8Table.data() + 256;
