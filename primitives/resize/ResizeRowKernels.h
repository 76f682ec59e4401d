#pragma once
// Row kernels of the general engine (plain C++): a horizontal kernel filters
// one source row into a row buffer, a vertical kernel blends buffered rows into
// one output row. Shared by the engine's drivers; each copy is private to the
// file that includes it.
#include <cstdint>

namespace {

// Output value positions of a vertical kernel: `Ver` writes count values,
// `Ver3of4` writes values 0..2 of each 4-value pixel from 3-value buffers.
template <bool ThreeOfFour, typename Fn>
inline void ForEachVerValue(int32_t count, Fn fn) {
    if (!ThreeOfFour) {
        for (int32_t i = 0; i < count; ++i) fn(i, i);
    } else {
        for (int32_t p = 0; p < count; ++p)
            for (int32_t c = 0; c < 3; ++c) fn(4 * p + c, 3 * p + c);
    }
}

// Rounds a filtered value into the element type: integers half up, then
// clamped (after the truncation, so overshoots are cut off).
template <typename T>
inline T StoreFiltered(double s);
// Compared before the conversion, which then stays in 32 bits: the same as
// truncating first and clamping after.
template <>
inline uint8_t StoreFiltered<uint8_t>(double s) {
    const double v = s + 0.5000001;
    return static_cast<uint8_t>(v >= 256.0 ? 255 : v < 0.0 ? 0 : static_cast<int32_t>(v));
}
template <>
inline uint16_t StoreFiltered<uint16_t>(double s) {
    const double v = s + 0.5000001;
    return static_cast<uint16_t>(v >= 65536.0 ? 65535 : v < 0.0 ? 0 : static_cast<int32_t>(v));
}
template <>
inline float StoreFiltered<float>(double s) {
    return static_cast<float>(s);
}

// --- Linear ------------------------------------------------------------------
// U8: buffered value = source x 64 (6 fraction bits); U16: source units.
template <typename T>
inline void LinearHorInt(const T* src, int32_t count, int32_t tap, int32_t n, const int32_t* xOffsets,
                         const uint16_t* xWeights, uint16_t* buffer) {
    constexpr int32_t kShift = sizeof(T) == 1 ? 8 : 14;
    constexpr int32_t kRound = 1 << (kShift - 1);
    for (int32_t x = 0; x < count; ++x) {
        const T* p = src + xOffsets[x];
        const int32_t w0 = xWeights[2 * x], w1 = xWeights[2 * x + 1];
        for (int32_t k = 0; k < n; ++k)
            buffer[x * n + k] = static_cast<uint16_t>((w0 * p[k] + w1 * p[tap + k] + kRound) >> kShift);
    }
}

inline void LinearHorF32(const float* src, int32_t count, int32_t tap, int32_t n, const int32_t* xOffsets,
                         const float* xWeights, float* buffer) {
    for (int32_t x = 0; x < count; ++x) {
        const float* p = src + xOffsets[x];
        const double t = xWeights[x];
        for (int32_t k = 0; k < n; ++k) {
            const double p0 = p[k], p1 = p[tap + k];
            buffer[x * n + k] = static_cast<float>(p0 + (p1 - p0) * t);
        }
    }
}

template <typename T, bool ThreeOfFour>
inline void LinearVerInt(T* dst, int32_t count, uint32_t wy, const uint16_t* r0, const uint16_t* r1) {
    constexpr int32_t kShift = sizeof(T) == 1 ? 20 : 14;
    constexpr int32_t kRound = sizeof(T) == 1 ? 0x80000 : 8192;
    const int32_t w1 = static_cast<int32_t>(wy), w0 = 16384 - w1;
    ForEachVerValue<ThreeOfFour>(count, [&](int32_t o, int32_t i) {
        dst[o] = static_cast<T>((r0[i] * w0 + r1[i] * w1 + kRound) >> kShift);
    });
}

template <bool ThreeOfFour>
inline void LinearVerF32(float* dst, int32_t count, float wy, const float* r0, const float* r1) {
    const double w1 = wy, w0 = 1.0 - w1;
    ForEachVerValue<ThreeOfFour>(count,
                                 [&](int32_t o, int32_t i) { dst[o] = static_cast<float>(r0[i] * w0 + r1[i] * w1); });
}

// --- Cubic (Newton forward differences through four samples) ---------------
struct CubicCoefficients {
    double a1, a2, a3;
    explicit CubicCoefficients(double t) : a1(1.0 + t), a2(t * (1.0 + t) * 0.5), a3((t - 1.0) * (t * (1.0 + t) * 0.5) / 3.0) {}
    double Value(double qm1, double q0, double q1, double q2) const {
        const double d1 = q0 - qm1;
        const double d2 = (q1 - q0) - d1;
        const double d3 = (q0 - 2.0 * q1 + q2) - d2;
        return ((qm1 + d3 * a3) + d2 * a2) + d1 * a1;
    }
};

template <typename T>
inline void CubicHor(const T* src, int32_t count, int32_t tap, int32_t n, const int32_t* xOffsets,
                     const float* xFractions, float* buffer) {
    for (int32_t x = 0; x < count; ++x) {
        const CubicCoefficients c(xFractions[x]);
        const T* p = src + xOffsets[x];
        for (int32_t k = 0; k < n; ++k)
            buffer[x * n + k] = static_cast<float>(c.Value(p[k - tap], p[k], p[k + tap], p[k + 2 * tap]));
    }
}

template <typename T, bool ThreeOfFour>
inline void CubicVer(T* dst, int32_t count, float t, const float* r0, const float* r1, const float* r2,
                     const float* r3) {
    const CubicCoefficients c(t);
    ForEachVerValue<ThreeOfFour>(
        count, [&](int32_t o, int32_t i) { dst[o] = StoreFiltered<T>(c.Value(r0[i], r1[i], r2[i], r3[i])); });
}

// --- Lanczos (six taps) ---------------------------------------------------------
// Taps outside the readable part of the row repeat the outermost readable
// pixel: colsLeft pixels (0, 1, or 2 and more) before pixel 0, colsRight from it.
template <typename T>
inline void LanczosHor(const T* src, int32_t tap, int32_t n, const int32_t* xOffsets, const float* xWeights,
                       float* buffer, int32_t count, int32_t colsLeft, int32_t colsRight) {
    const int32_t lo = -(colsLeft < 2 ? colsLeft : 2), hi = colsRight - 1;
    for (int32_t x = 0; x < count; ++x) {
        const int32_t q = xOffsets[x] / tap;
        const float* w = xWeights + 6 * x;
        int32_t at[6];
        for (int32_t j = 0; j < 6; ++j) {
            const int32_t i = q + j - 2;
            at[j] = (i < lo ? lo : i > hi ? hi : i) * tap;
        }
        for (int32_t k = 0; k < n; ++k) {
            double s = 0.0;
            for (int32_t j = 0; j < 6; ++j) s += static_cast<double>(w[j]) * src[at[j] + k];
            buffer[x * n + k] = static_cast<float>(s);
        }
    }
}

template <typename T, bool ThreeOfFour>
inline void LanczosVer(T* dst, int32_t count, const float* w, const float* const* rows) {
    ForEachVerValue<ThreeOfFour>(count, [&](int32_t o, int32_t i) {
        double s = 0.0;
        for (int32_t j = 0; j < 6; ++j) s += static_cast<double>(rows[j][i]) * w[j];
        dst[o] = StoreFiltered<T>(s);
    });
}

}  // namespace
