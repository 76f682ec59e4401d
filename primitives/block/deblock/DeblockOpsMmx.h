/*
 * Wraps MMX and SSE integer intrinsics under the same short names as the SSE2 set, so a filter
 * body can be written once and overloads pick the register width. MMX registers alias the x87
 * stack, so _mm_empty has to run between these operations and later x87 code.
 */
#pragma once
// 16-bit lane operations on MMX registers (four lanes) for DeblockCore.h.
#include <cstdint>
#include <cstring>
#include <mmintrin.h>
#include <xmmintrin.h>

namespace {

inline __m64 Add(__m64 a, __m64 b) { return _mm_add_pi16(a, b); }
inline __m64 Sub(__m64 a, __m64 b) { return _mm_sub_pi16(a, b); }
inline __m64 Max(__m64 a, __m64 b) { return _mm_max_pi16(a, b); }
inline __m64 Min(__m64 a, __m64 b) { return _mm_min_pi16(a, b); }
inline __m64 And(__m64 a, __m64 b) { return _mm_and_si64(a, b); }
inline __m64 Or(__m64 a, __m64 b) { return _mm_or_si64(a, b); }
// Inverts the first operand: (~a) & b.
inline __m64 AndNot(__m64 a, __m64 b) { return _mm_andnot_si64(a, b); }
inline __m64 Gt(__m64 a, __m64 b) { return _mm_cmpgt_pi16(a, b); }
template <int N>
inline __m64 Sra(__m64 a) { return _mm_srai_pi16(a, N); }
// The unnamed pointer only selects the overload by register type and is never read.
inline __m64 Splat(__m64*, int16_t v) { return _mm_set1_pi16(v); }
// Signed saturation keeps a nonzero lane nonzero: 256 packs to 127, where truncation would give 0.
inline bool AnyLane(__m64 m) { return _mm_cvtsi64_si32(_mm_packs_pi16(m, m)) != 0; }
inline __m64 LoadLanes(__m64*, const int16_t* v) {
    __m64 r;
    std::memcpy(&r, v, 8);
    return r;
}

// Four bytes widened to four 16-bit lanes, and back.
inline __m64 Load4Bytes(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_unpacklo_pi8(_mm_cvtsi32_si64(v), _mm_setzero_si64());
}
// Clamps signed lanes to 0..255 (-3 gives 0, 300 gives 255) and writes exactly four bytes.
inline void Store4Bytes(uint8_t* p, __m64 v) {
    const int32_t r = _mm_cvtsi64_si32(_mm_packs_pu16(v, v));
    std::memcpy(p, &r, 4);
}

}  // namespace

namespace {

// Byte-lane operations for DeblockBytes.h (eight lanes).
inline __m64 SplatU8(__m64*, uint8_t v) { return _mm_set1_pi8(static_cast<char>(v)); }
inline __m64 AddU8(__m64 a, __m64 b) { return _mm_add_pi8(a, b); }
inline __m64 SubU8(__m64 a, __m64 b) { return _mm_sub_pi8(a, b); }
inline __m64 AddSatU8(__m64 a, __m64 b) { return _mm_adds_pu8(a, b); }
inline __m64 SubSatU8(__m64 a, __m64 b) { return _mm_subs_pu8(a, b); }
// Rounds halves up: 1 and 2 give 2.
inline __m64 AvgU8(__m64 a, __m64 b) { return _mm_avg_pu8(a, b); }
inline __m64 MaxU8(__m64 a, __m64 b) { return _mm_max_pu8(a, b); }
inline __m64 MinU8(__m64 a, __m64 b) { return _mm_min_pu8(a, b); }
inline __m64 EqU8(__m64 a, __m64 b) { return _mm_cmpeq_pi8(a, b); }
inline __m64 Xor(__m64 a, __m64 b) { return _mm_xor_si64(a, b); }

}  // namespace
