/*
 * Supplies the register operations with which the half-sample kernel template is instantiated, and
 * a macro that defines a slot's entry point around it. Loaded bytes are split into even and odd
 * columns as 16-bit lanes, which leaves headroom for arithmetic, and the stores clamp them and
 * weave them back into column order. The operations are stateless and accept unaligned addresses.
 */
#pragma once
// The half-sample planes in 128-bit registers (SSE2 and SSE3 slots): the
// kernel of HalfPlanesKernel.h on strips of 16 columns.
#include "mc/HalfPlanesKernel.h"
#include "mc/MotionCompensation.h"

#include <emmintrin.h>

namespace halfplanes {

struct Lanes128 {
    using R = __m128i;
    static constexpr int32_t kColumns = 16;
    static constexpr bool kEvenOdd = true;
    static R LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static R Even(R v) { return _mm_and_si128(v, _mm_set1_epi16(0x00ff)); }
    // The shift is logical, so bytes above 127 stay positive: bytes 10, 200 form lane 0xC80A, from
    // which Even gives 10 and this gives 200.
    static R Odd(R v) { return _mm_srli_epi16(v, 8); }
    static R Add(R a, R b) { return _mm_add_epi16(a, b); }
    static R Sub(R a, R b) { return _mm_sub_epi16(a, b); }
    // Clamps where Sub would wrap: 30000 - (-10000) gives 32767, not -25536.
    static R SubSat(R a, R b) { return _mm_subs_epi16(a, b); }
    static R Mul(R a, R b) { return _mm_mullo_epi16(a, b); }
    template <int S>
    static R Sar(R a) { return _mm_srai_epi16(a, S); }
    template <int S>
    static R Shl(R a) { return _mm_slli_epi16(a, S); }
    static R Set1(int16_t v) { return _mm_set1_epi16(v); }
    // Packing saturates signed lanes to 0..255, so -3 stores 0 and 300 stores 255; 32 bytes are
    // written.
    static void StoreInterleaved(uint8_t* p, R even0, R even1, R odd0, R odd1) {
        const R even = _mm_packus_epi16(even0, even1), odd = _mm_packus_epi16(odd0, odd1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi8(even, odd));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_unpackhi_epi8(even, odd));
    }
    // One pack holds even columns in its low half and odd ones in its high half; moving the high
    // half down lets a single unpack restore the order of 16 bytes.
    static void StoreInterleaved(uint8_t* p, R even, R odd) {
        const R both = _mm_packus_epi16(even, odd);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi8(both, _mm_unpackhi_epi64(both, both)));
    }
    static void End() {}
};

}  // namespace halfplanes

// Arguments that fail the check return their status before the kernel runs. The function defined
// is not inline, so expand this once per Slot in a program.
#define PRIM_DEFINE_HALF_PLANES_SSE2_FAMILY(Slot)                                                                  \
    PrimStatus InterpolateHalfPlanes_##Slot(const uint8_t* src, int32_t step, uint8_t* horizontal,               \
                                            uint8_t* vertical, uint8_t* centre, int32_t width, int32_t rows) {    \
        const PrimStatus status =                                                                                 \
            CheckInterpolateHalfPlanesArgs(src, step, horizontal, vertical, centre, width, rows);                \
        if (status != PRIM_OK) return status;                                                                     \
        halfplanes::HalfPlanes<halfplanes::Lanes128>(src, step, horizontal, vertical, centre, width, rows);       \
        return PRIM_OK;                                                                                           \
    }
