#pragma once
// Luma interpolation in 16-bit lanes, written once over a vector type V:
// V64 (MMX registers, the SSE slot) or V128 (the SSE2 kernel set). Each
// file that includes it supplies its V and keeps its own instruction set.
#include <cstdint>

namespace {

// Raw six-tap sum (E + J) + 5 * (4 * (G + H) - (F + I)), in -2550..10710.
template <typename V>
inline typename V::R Tap6(typename V::R e, typename V::R f, typename V::R g, typename V::R h, typename V::R i,
                          typename V::R j) {
    const typename V::R inner = V::Sub(V::Shl2(V::Add(g, h)), V::Add(f, i));
    return V::Add(V::Add(e, j), V::Add(V::Shl2(inner), inner));
}

template <typename V, int N>
inline typename V::R HorSum(const uint8_t* p) {
    return Tap6<V>(V::template Load<N>(p - 2), V::template Load<N>(p - 1), V::template Load<N>(p),
                   V::template Load<N>(p + 1), V::template Load<N>(p + 2), V::template Load<N>(p + 3));
}

template <typename V, int N>
inline typename V::R VerSum(const uint8_t* p, int32_t step) {
    return Tap6<V>(V::template Load<N>(p - 2 * step), V::template Load<N>(p - step), V::template Load<N>(p),
                   V::template Load<N>(p + step), V::template Load<N>(p + 2 * step),
                   V::template Load<N>(p + 3 * step));
}

// (sum + 16) >> 5 with unsigned saturation, as packed bytes.
template <typename V>
inline typename V::R Half(typename V::R sum) {
    return V::Pack(V::template Sar<5>(V::Add(sum, V::Set1(16))));
}

// The centre sample from six raw sums, never leaving 16 bits: t + P3 equals
// (P1 - 5 P2 + 20 P3) >> 4 exactly; the saturating step clips only where the
// final byte saturates anyway.
template <typename V>
inline typename V::R Centre(const typename V::R* s) {
    const typename V::R p1 = V::Add(s[0], s[5]);
    const typename V::R p2 = V::Add(s[1], s[4]);
    const typename V::R p3 = V::Add(s[2], s[3]);
    typename V::R t = V::template Sar<2>(V::Sub(p1, p2));
    t = V::template Sar<2>(V::SubSat(t, V::Sub(p2, p3)));
    return V::Pack(V::template Sar<6>(V::Add(V::Add(t, p3), V::Set1(32))));
}

// One column group of N samples (N <= lanes of V) of a block at (Dx, Dy).
template <typename V, int Dx, int Dy, int N>
inline void LumaColumnGroup(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t height) {
    using R = typename V::R;
    constexpr bool kCentre = (Dx == 2 && Dy != 0) || (Dy == 2 && Dx != 0);
    // Every output row's vertical sum reads six source rows. Where V says
    // widening a row costs more than keeping it (the 64-bit registers), each
    // row of the column is widened to 16 bits once here, not six times below.
    constexpr bool kVertical = V::kWidenColumnOnce && Dy != 0 && Dx != 2;
    R rowSums[kCentre ? 21 : 1];
    R rows[kVertical ? 21 : 1];
    if constexpr (kCentre)
        for (int32_t r = 0; r < height + 5; ++r) rowSums[r] = HorSum<V, N>(src + (r - 2) * srcStep);
    if constexpr (kVertical)
        for (int32_t r = 0; r < height + 5; ++r) rows[r] = V::template Load<N>(src + (Dx >> 1) + (r - 2) * srcStep);
    [[maybe_unused]] auto verSum = [&](int32_t y) {
        if constexpr (kVertical)
            return Tap6<V>(rows[y], rows[y + 1], rows[y + 2], rows[y + 3], rows[y + 4], rows[y + 5]);
        else
            return VerSum<V, N>(src + (Dx >> 1), srcStep);
    };
    for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) {
        R out;
        if constexpr (Dx == 0 && Dy == 0) {
            out = V::template LoadBytes<N>(src);
        } else if constexpr (Dx == 0) {
            out = Half<V>(verSum(y));
            if constexpr (Dy != 2) out = V::Avg(out, V::template LoadBytes<N>(src + (Dy >> 1) * srcStep));
        } else if constexpr (Dy == 0) {
            out = Half<V>(HorSum<V, N>(src));
            if constexpr (Dx != 2) out = V::Avg(out, V::template LoadBytes<N>(src + (Dx >> 1)));
        } else if constexpr (!kCentre) {
            out = V::Avg(Half<V>(HorSum<V, N>(src + (Dy >> 1) * srcStep)),
                         Half<V>(verSum(y)));
        } else {
            out = Centre<V>(rowSums + y);
            if constexpr (Dx == 2 && Dy != 2) out = V::Avg(out, Half<V>(rowSums[y + 2 + (Dy >> 1)]));
            if constexpr (Dy == 2 && Dx != 2) out = V::Avg(out, Half<V>(verSum(y)));
        }
        V::template StoreBytes<N>(dst, out);
    }
}

template <typename V, int Dx, int Dy, int W>
inline void InterpolateLumaSimd(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                int32_t height) {
    constexpr int N = W < V::kLanes ? W : V::kLanes;
    for (int x = 0; x < W; x += N) LumaColumnGroup<V, Dx, Dy, N>(src + x, srcStep, dst + x, dstStep, height);
    V::End();
}

}  // namespace
