#pragma once
// Four 16-bit lanes in the MMX registers with the SSE integer instructions,
// for the SSE slot. End() clears the MMX state for the floating-point unit.
#include <cstdint>
#include <cstring>
#include <mmintrin.h>
#include <xmmintrin.h>

namespace {

struct V64 {
    using R = __m64;
    // Widening bytes takes a load and an unpack; a widened row kept on the
    // stack is one operand (see LumaColumnGroup).
    static constexpr bool kWidenColumnOnce = true;
    static constexpr int kLanes = 4;
    template <int N>
    static R LoadBytes(const uint8_t* p) {
        if constexpr (N == 4) {
            int32_t v;
            std::memcpy(&v, p, 4);
            return _mm_cvtsi32_si64(v);
        } else {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return _mm_cvtsi32_si64(v);
        }
    }
    template <int N>
    static R Load(const uint8_t* p) {
        return _mm_unpacklo_pi8(LoadBytes<N>(p), _mm_setzero_si64());
    }
    template <int N>
    static void StoreBytes(uint8_t* p, R v) {
        const int32_t x = _mm_cvtsi64_si32(v);
        std::memcpy(p, &x, N);
    }
    static R Add(R a, R b) { return _mm_add_pi16(a, b); }
    static R Sub(R a, R b) { return _mm_sub_pi16(a, b); }
    static R SubSat(R a, R b) { return _mm_subs_pi16(a, b); }
    static R Mul(R a, R b) { return _mm_mullo_pi16(a, b); }
    static R Shl2(R a) { return _mm_slli_pi16(a, 2); }
    template <int S>
    static R Sar(R a) { return _mm_srai_pi16(a, S); }
    static R Set1(int16_t v) { return _mm_set1_pi16(v); }
    static R Pack(R a) { return _mm_packs_pu16(a, a); }
    static R Avg(R a, R b) { return _mm_avg_pu8(a, b); }
    static void End() { _mm_empty(); }
};

}  // namespace
