#pragma once
// 16-bit lane operations on SSE2 registers (eight lanes) for DeblockCore.h.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace {

inline __m128i Add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
inline __m128i Max(__m128i a, __m128i b) { return _mm_max_epi16(a, b); }
inline __m128i Min(__m128i a, __m128i b) { return _mm_min_epi16(a, b); }
inline __m128i And(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
inline __m128i Or(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
inline __m128i AndNot(__m128i a, __m128i b) { return _mm_andnot_si128(a, b); }
inline __m128i Gt(__m128i a, __m128i b) { return _mm_cmpgt_epi16(a, b); }
template <int N>
inline __m128i Sra(__m128i a) { return _mm_srai_epi16(a, N); }
inline __m128i Splat(__m128i*, int16_t v) { return _mm_set1_epi16(v); }
inline bool AnyLane(__m128i m) { return _mm_movemask_epi8(m) != 0; }
inline __m128i LoadLanes(__m128i*, const int16_t* v) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v)); }

// Eight bytes widened to eight 16-bit lanes, and back.
inline __m128i Load8Bytes(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline void Store8Bytes(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

// An 8x8 byte block given as eight 8-byte rows (low halves), transposed:
// out[i] holds rows 2i and 2i + 1 of the result in its two halves.
inline void TransposeBytes8x8(const __m128i in[8], __m128i out[4]) {
    const __m128i a0 = _mm_unpacklo_epi8(in[0], in[1]), a1 = _mm_unpacklo_epi8(in[2], in[3]);
    const __m128i a2 = _mm_unpacklo_epi8(in[4], in[5]), a3 = _mm_unpacklo_epi8(in[6], in[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    out[0] = _mm_unpacklo_epi32(b0, b2);
    out[1] = _mm_unpackhi_epi32(b0, b2);
    out[2] = _mm_unpacklo_epi32(b1, b3);
    out[3] = _mm_unpackhi_epi32(b1, b3);
}

// Eight rows of eight samples from p (offsets 0..7) as eight column vectors
// of 16-bit lanes, one lane per row; and the way back.
inline void LoadColumns8x8(const uint8_t* p, ptrdiff_t step, __m128i col[8]) {
    __m128i rows[8], pairs[4];
    for (int r = 0; r < 8; ++r) rows[r] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + r * step));
    TransposeBytes8x8(rows, pairs);
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        col[2 * i] = _mm_unpacklo_epi8(pairs[i], zero);
        col[2 * i + 1] = _mm_unpackhi_epi8(pairs[i], zero);
    }
}
inline void StoreColumns8x8(uint8_t* p, ptrdiff_t step, const __m128i col[8]) {
    __m128i bytes[8], pairs[4];
    for (int i = 0; i < 8; ++i) bytes[i] = _mm_packus_epi16(col[i], col[i]);
    TransposeBytes8x8(bytes, pairs);
    for (int i = 0; i < 4; ++i) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 2 * i * step), pairs[i]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + (2 * i + 1) * step), _mm_srli_si128(pairs[i], 8));
    }
}

}  // namespace

namespace {

// Byte-lane operations for DeblockBytes.h (sixteen lanes).
inline __m128i SplatU8(__m128i*, uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
inline __m128i AddU8(__m128i a, __m128i b) { return _mm_add_epi8(a, b); }
inline __m128i SubU8(__m128i a, __m128i b) { return _mm_sub_epi8(a, b); }
inline __m128i AddSatU8(__m128i a, __m128i b) { return _mm_adds_epu8(a, b); }
inline __m128i SubSatU8(__m128i a, __m128i b) { return _mm_subs_epu8(a, b); }
inline __m128i AvgU8(__m128i a, __m128i b) { return _mm_avg_epu8(a, b); }
inline __m128i MaxU8(__m128i a, __m128i b) { return _mm_max_epu8(a, b); }
inline __m128i MinU8(__m128i a, __m128i b) { return _mm_min_epu8(a, b); }
inline __m128i EqU8(__m128i a, __m128i b) { return _mm_cmpeq_epi8(a, b); }
inline __m128i Xor(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
inline __m128i HalveU8(__m128i a) { return _mm_and_si128(_mm_srli_epi16(a, 1), _mm_set1_epi8(0x7f)); }
inline __m128i WidenLo(__m128i a) { return _mm_unpacklo_epi8(a, _mm_setzero_si128()); }
inline __m128i WidenHi(__m128i a) { return _mm_unpackhi_epi8(a, _mm_setzero_si128()); }
inline __m128i Narrow(__m128i lo, __m128i hi) { return _mm_packus_epi16(lo, hi); }

// Sixteen rows of eight samples from p (offsets 0..7) as eight column
// vectors of bytes, one lane per row; and the way back.
inline void LoadColumns16x8(const uint8_t* p, ptrdiff_t step, __m128i col[8]) {
    __m128i a[8], b[8], c[8];
    for (int k = 0; k < 8; ++k)  // word j: rows 2k, 2k + 1 of column j
        a[k] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * k * step)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + (2 * k + 1) * step)));
    for (int m = 0; m < 4; ++m) {  // b[2m + h], dword j: rows 4m..4m + 3 of column 4h + j
        b[2 * m] = _mm_unpacklo_epi16(a[2 * m], a[2 * m + 1]);
        b[2 * m + 1] = _mm_unpackhi_epi16(a[2 * m], a[2 * m + 1]);
    }
    for (int n = 0; n < 2; ++n)  // c[4n + 2h + g], qword j: rows 8n..8n + 7 of column 4h + 2g + j
        for (int h = 0; h < 2; ++h) {
            c[4 * n + 2 * h] = _mm_unpacklo_epi32(b[4 * n + h], b[4 * n + 2 + h]);
            c[4 * n + 2 * h + 1] = _mm_unpackhi_epi32(b[4 * n + h], b[4 * n + 2 + h]);
        }
    for (int k = 0; k < 4; ++k) {
        col[2 * k] = _mm_unpacklo_epi64(c[k], c[4 + k]);
        col[2 * k + 1] = _mm_unpackhi_epi64(c[k], c[4 + k]);
    }
}
inline void StoreColumns16x8(uint8_t* p, ptrdiff_t step, const __m128i col[8]) {
    for (int half = 0; half < 2; ++half) {  // rows 0..7, then rows 8..15
        __m128i a[4], b[4];
        for (int k = 0; k < 4; ++k)  // word r: columns 2k, 2k + 1 of row 8 half + r
            a[k] = half ? _mm_unpackhi_epi8(col[2 * k], col[2 * k + 1]) : _mm_unpacklo_epi8(col[2 * k], col[2 * k + 1]);
        for (int g = 0; g < 2; ++g) {  // b[2g + h], dword r: columns 4g..4g + 3 of row 8 half + 4h + r
            b[2 * g] = _mm_unpacklo_epi16(a[2 * g], a[2 * g + 1]);
            b[2 * g + 1] = _mm_unpackhi_epi16(a[2 * g], a[2 * g + 1]);
        }
        for (int h = 0; h < 2; ++h) {
            const __m128i lo = _mm_unpacklo_epi32(b[h], b[2 + h]), hi = _mm_unpackhi_epi32(b[h], b[2 + h]);
            uint8_t* row = p + (8 * half + 4 * h) * step;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row), lo);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + step), _mm_srli_si128(lo, 8));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 2 * step), hi);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 3 * step), _mm_srli_si128(hi, 8));
        }
    }
}

}  // namespace
