// The SSE slot builds the half-sample planes with the kernel of
// HalfPlanesKernel.h in the MMX registers, on strips of 8 columns.
#include "mc/MotionCompensation.h"

#include <cstring>

// Without SSE2 the compiler keeps every lane operation in the MMX
// registers; with it, it moves some into the 128-bit ones through the stack
// (and the slot must not need SSE2). The intrinsics are defined under the
// same options, so that they inline.
#pragma GCC push_options
#pragma GCC target("no-sse2")
#include <mmintrin.h>

#include "mc/HalfPlanesKernel.h"

namespace {

struct Lanes64 {
    using R = __m64;
    static constexpr int32_t kColumns = 8;
    static constexpr bool kEvenOdd = false;
    static constexpr bool kShareHalfTaps = true;
    static R LoadU(const uint8_t* p) {
        R v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static R Lo(R v) { return _mm_unpacklo_pi8(v, _mm_setzero_si64()); }
    static R Hi(R v) { return _mm_unpackhi_pi8(v, _mm_setzero_si64()); }
    static R Add(R a, R b) { return _mm_add_pi16(a, b); }
    static R Sub(R a, R b) { return _mm_sub_pi16(a, b); }
    static R SubSat(R a, R b) { return _mm_subs_pi16(a, b); }
    static R Mul(R a, R b) { return _mm_mullo_pi16(a, b); }
    template <int S>
    static R Sar(R a) { return _mm_srai_pi16(a, S); }
    template <int S>
    static R Shl(R a) { return _mm_slli_pi16(a, S); }
    static R Set1(int16_t v) { return _mm_set1_pi16(v); }
    static void StorePacked(uint8_t* p, R lo, R hi) {
        const R v = _mm_packs_pu16(lo, hi);
        std::memcpy(p, &v, sizeof v);
    }
    static void End() { _mm_empty(); }
};

}  // namespace

PrimStatus InterpolateHalfPlanes_SSE(const uint8_t* src, int32_t step, uint8_t* horizontal, uint8_t* vertical,
                                     uint8_t* centre, int32_t width, int32_t rows) {
    const PrimStatus status = CheckInterpolateHalfPlanesArgs(src, step, horizontal, vertical, centre, width, rows);
    if (status != PRIM_OK) return status;
    halfplanes::HalfPlanes<Lanes64>(src, step, horizontal, vertical, centre, width, rows);
    return PRIM_OK;
}

#pragma GCC pop_options
