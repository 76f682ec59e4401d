// The 64-bit (MMX) kernels of the SSE slot. The project builds everything
// with SSE2 enabled; this file turns it off before any header, so that the
// compiler keeps these kernels on the MMX registers instead of moving them
// into SSE2 registers, which the processors of this slot lack. No floating
// point here.
#pragma GCC target("no-sse2")

#include "resize/ResizeEngine.h"
#include "resize/SuperSample.h"

#include <mmintrin.h>

#include <cstring>

// Four values per step on 64-bit registers; ends with _mm_empty.
void ResizeLinearVerU8_SSE(uint8_t* dst, int32_t count, uint32_t wy, const uint16_t* row0, const uint16_t* row1) {
    const int32_t w1 = static_cast<int32_t>(wy), w0 = 16384 - w1;
    const __m64 weights = _mm_set1_pi32((w1 << 16) | (w0 & 0xffff));
    const __m64 round = _mm_set1_pi32(0x80000);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m64 a0 = *reinterpret_cast<const __m64*>(row0 + i), b0 = *reinterpret_cast<const __m64*>(row1 + i);
        const __m64 a1 = *reinterpret_cast<const __m64*>(row0 + i + 4), b1 = *reinterpret_cast<const __m64*>(row1 + i + 4);
        auto four = [&](__m64 a, __m64 b) {
            const __m64 lo = _mm_srai_pi32(_mm_add_pi32(_mm_madd_pi16(_mm_unpacklo_pi16(a, b), weights), round), 20);
            const __m64 hi = _mm_srai_pi32(_mm_add_pi32(_mm_madd_pi16(_mm_unpackhi_pi16(a, b), weights), round), 20);
            return _mm_packs_pi32(lo, hi);
        };
        *reinterpret_cast<__m64*>(dst + i) = _mm_packs_pu16(four(a0, b0), four(a1, b1));
    }
    _mm_empty();
    ResizeLinearVerU8_Generic(dst + i, count - i, wy, row0 + i, row1 + i);
}

// Two taps per column, four columns per step where they take consecutive
// source pixels (two overlapping 4-byte loads); others one at a time.
void ResizeLinearHorC1U8_SSE(const uint8_t* src, int32_t count, const int32_t* xOffsets, const uint16_t* xWeights,
                             uint16_t* buffer) {
    const __m64 zero = _mm_setzero_si64(), round = _mm_set1_pi32(128);
    int32_t x = 0;
    while (x + 4 <= count) {
        const int32_t o = xOffsets[x];
        if (xOffsets[x + 1] != o + 1 || xOffsets[x + 2] != o + 2 || xOffsets[x + 3] != o + 3) {
            ResizeLinearHorC1U8_Generic(src, 1, xOffsets + x, xWeights + 2 * x, buffer + x);
            ++x;
            continue;
        }
        int32_t left, right;
        std::memcpy(&left, src + o, 4);  // taps o .. o + 4: exactly what the four columns read
        std::memcpy(&right, src + o + 1, 4);
        const __m64 p0 = _mm_unpacklo_pi8(_mm_cvtsi32_si64(left), zero);
        const __m64 p1 = _mm_unpacklo_pi8(_mm_cvtsi32_si64(right), zero);
        const __m64 w01 = *reinterpret_cast<const __m64*>(xWeights + 2 * x);
        const __m64 w23 = *reinterpret_cast<const __m64*>(xWeights + 2 * x + 4);
        const __m64 lo = _mm_srai_pi32(_mm_add_pi32(_mm_madd_pi16(_mm_unpacklo_pi16(p0, p1), w01), round), 8);
        const __m64 hi = _mm_srai_pi32(_mm_add_pi32(_mm_madd_pi16(_mm_unpackhi_pi16(p0, p1), w23), round), 8);
        *reinterpret_cast<__m64*>(buffer + x) = _mm_packs_pi32(lo, hi);
        x += 4;
    }
    _mm_empty();
    ResizeLinearHorC1U8_Generic(src, count - x, xOffsets + x, xWeights + 2 * x, buffer + x);
}

// Eight samples per step widened to 32 bits on 64-bit registers.
void AccumulateRowsU8C1_SSE(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc) {
    const __m64 zero = _mm_setzero_si64();
    for (int32_t r = 0; r < rows; ++r, src += step) {
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m64 b = *reinterpret_cast<const __m64*>(src + i);
            const __m64 lo = _mm_unpacklo_pi8(b, zero), hi = _mm_unpackhi_pi8(b, zero);
            __m64* a = reinterpret_cast<__m64*>(acc + i);
            a[0] = _mm_add_pi32(a[0], _mm_unpacklo_pi16(lo, zero));
            a[1] = _mm_add_pi32(a[1], _mm_unpackhi_pi16(lo, zero));
            a[2] = _mm_add_pi32(a[2], _mm_unpacklo_pi16(hi, zero));
            a[3] = _mm_add_pi32(a[3], _mm_unpackhi_pi16(hi, zero));
        }
        for (; i < n; ++i) acc[i] += src[i];
    }
    _mm_empty();
}
