#pragma once
// Eight 16-bit lanes in the 128-bit registers, for the SSE2 and SSE3 kernels.
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace {

struct V128 {
    using R = __m128i;
    // A widened row kept on the stack costs more than widening it again.
    static constexpr bool kWidenColumnOnce = false;
    static constexpr int kLanes = 8;
    // N bytes (2, 4 or 8) into the low bytes; nothing beyond them is read.
    template <int N>
    static R LoadBytes(const uint8_t* p) {
        if constexpr (N == 8) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        } else if constexpr (N == 4) {
            int32_t v;
            std::memcpy(&v, p, 4);
            return _mm_cvtsi32_si128(v);
        } else {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return _mm_cvtsi32_si128(v);
        }
    }
    template <int N>
    static R Load(const uint8_t* p) {
        return _mm_unpacklo_epi8(LoadBytes<N>(p), _mm_setzero_si128());
    }
    template <int N>
    static void StoreBytes(uint8_t* p, R v) {
        if constexpr (N == 8) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
        } else if constexpr (N == 4) {
            const int32_t x = _mm_cvtsi128_si32(v);
            std::memcpy(p, &x, 4);
        } else {
            const uint16_t x = static_cast<uint16_t>(_mm_cvtsi128_si32(v));
            std::memcpy(p, &x, 2);
        }
    }
    static R Add(R a, R b) { return _mm_add_epi16(a, b); }
    static R Sub(R a, R b) { return _mm_sub_epi16(a, b); }
    static R SubSat(R a, R b) { return _mm_subs_epi16(a, b); }
    static R Mul(R a, R b) { return _mm_mullo_epi16(a, b); }
    static R Shl2(R a) { return _mm_slli_epi16(a, 2); }
    template <int S>
    static R Sar(R a) { return _mm_srai_epi16(a, S); }
    static R Set1(int16_t v) { return _mm_set1_epi16(v); }
    static R Pack(R a) { return _mm_packus_epi16(a, a); }
    static R Avg(R a, R b) { return _mm_avg_epu8(a, b); }
    static void End() {}
};

}  // namespace
