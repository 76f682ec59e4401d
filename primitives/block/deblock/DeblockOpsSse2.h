#pragma once
// 16-bit lane operations on SSE2 registers (eight lanes) for DeblockCore.h.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <xmmintrin.h>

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

// The high eight bytes of v to p: one store, without a shift to the low half first.
inline void StoreHigh8Bytes(uint8_t* p, __m128i v) { _mm_storeh_pi(reinterpret_cast<__m64*>(p), _mm_castsi128_ps(v)); }

// Eight rows of eight samples as four vectors, pair[m] holding column 2m
// in its low half and column 2m + 1 in its high half.
inline void TransposeRows8x8(const uint8_t* rows, ptrdiff_t step, __m128i pair[4]) {
    __m128i a[4];  // word j: rows 2k, 2k + 1 of column j
    const ptrdiff_t step3 = 3 * step;
#pragma GCC unroll 2
    for (int k = 0; k < 4; k += 2, rows += 4 * step) {
        a[k] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows + step)));
        a[k + 1] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows + 2 * step)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows + step3)));
    }
#pragma GCC unroll 4
    for (int h = 0; h < 2; ++h) {  // dword j: rows 0..3 (then 4..7) of column 4h + j
        const __m128i b0 = h ? _mm_unpackhi_epi16(a[0], a[1]) : _mm_unpacklo_epi16(a[0], a[1]);
        const __m128i b1 = h ? _mm_unpackhi_epi16(a[2], a[3]) : _mm_unpacklo_epi16(a[2], a[3]);
        pair[2 * h] = _mm_unpacklo_epi32(b0, b1);
        pair[2 * h + 1] = _mm_unpackhi_epi32(b0, b1);
    }
}
// Sixteen rows of eight samples, eight from top and eight from bottom
// (offsets 0..7), as eight column vectors of bytes, one lane per row; and
// the way back.
inline void LoadColumns16x8(const uint8_t* top, const uint8_t* bottom, ptrdiff_t step, __m128i col[8]) {
    __m128i upper[4], lower[4];
    TransposeRows8x8(top, step, upper);
    TransposeRows8x8(bottom, step, lower);
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) {
        col[2 * m] = _mm_unpacklo_epi64(upper[m], lower[m]);
        col[2 * m + 1] = _mm_unpackhi_epi64(upper[m], lower[m]);
    }
}
inline void StoreColumns16x8(uint8_t* top, uint8_t* bottom, ptrdiff_t step, const __m128i col[8]) {
    const uint8_t* const in = reinterpret_cast<const uint8_t*>(col);
    const ptrdiff_t step3 = 3 * step;
#pragma GCC unroll 4
    for (int half = 0; half < 2; ++half) {  // rows 0..7 from the low halves, then 8..15 from the high ones
        __m128i a[4], b[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)  // word r: columns 2k, 2k + 1 of row 8 half + r
            a[k] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 32 * k + 8 * half)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 32 * k + 16 + 8 * half)));
#pragma GCC unroll 4
        for (int g = 0; g < 2; ++g) {  // b[2g + h], dword r: columns 4g..4g + 3 of row 8 half + 4h + r
            b[2 * g] = _mm_unpacklo_epi16(a[2 * g], a[2 * g + 1]);
            b[2 * g + 1] = _mm_unpackhi_epi16(a[2 * g], a[2 * g + 1]);
        }
#pragma GCC unroll 4
        for (int h = 0; h < 2; ++h) {
            const __m128i lo = _mm_unpacklo_epi32(b[h], b[2 + h]), hi = _mm_unpackhi_epi32(b[h], b[2 + h]);
            uint8_t* row = (half ? bottom : top) + 4 * h * step;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row), lo);
            StoreHigh8Bytes(row + step, lo);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 2 * step), hi);
            StoreHigh8Bytes(row + step3, hi);
        }
    }
}
inline void LoadColumns16x8(const uint8_t* p, ptrdiff_t step, __m128i col[8]) {
    LoadColumns16x8(p, p + 8 * step, step, col);
}

// Sixteen rows of four samples, eight from top and eight from bottom
// (offsets 0..3), as four column vectors of bytes, one lane per row; and
// the way back. A row group is four rows, dword c holding row c's bytes.
inline __m128i LoadRowGroup(const uint8_t* p, ptrdiff_t step) {
    const __m128i a = _mm_unpacklo_epi8(_mm_loadu_si32(p), _mm_loadu_si32(p + step));
    const __m128i b = _mm_unpacklo_epi8(_mm_loadu_si32(p + 2 * step), _mm_loadu_si32(p + 3 * step));
    return _mm_unpacklo_epi16(a, b);
}
inline void StoreRowGroup(uint8_t* p, ptrdiff_t step, __m128i rows) {
    _mm_storeu_si32(p, rows);
    _mm_storeu_si32(p + step, _mm_shuffle_epi32(rows, 1));
    _mm_storeu_si32(p + 2 * step, _mm_shuffle_epi32(rows, 2));
    _mm_storeu_si32(p + 3 * step, _mm_shuffle_epi32(rows, 3));
}
inline void ColumnsFromRowGroups(const __m128i w[4], __m128i col[4]) {
    const __m128i lo01 = _mm_unpacklo_epi32(w[0], w[1]), hi01 = _mm_unpackhi_epi32(w[0], w[1]);  // rows 0..7
    const __m128i lo23 = _mm_unpacklo_epi32(w[2], w[3]), hi23 = _mm_unpackhi_epi32(w[2], w[3]);  // rows 8..15
    col[0] = _mm_unpacklo_epi64(lo01, lo23);
    col[1] = _mm_unpackhi_epi64(lo01, lo23);
    col[2] = _mm_unpacklo_epi64(hi01, hi23);
    col[3] = _mm_unpackhi_epi64(hi01, hi23);
}
inline void RowGroupsFromColumns(const __m128i col[4], __m128i rows[4]) {
    const __m128i a0 = _mm_unpacklo_epi8(col[0], col[1]), a1 = _mm_unpackhi_epi8(col[0], col[1]);  // word r: columns 0, 1
    const __m128i b0 = _mm_unpacklo_epi8(col[2], col[3]), b1 = _mm_unpackhi_epi8(col[2], col[3]);  // columns 2, 3
    rows[0] = _mm_unpacklo_epi16(a0, b0);  // dword r of rows[g]: row 4g + r
    rows[1] = _mm_unpackhi_epi16(a0, b0);
    rows[2] = _mm_unpacklo_epi16(a1, b1);
    rows[3] = _mm_unpackhi_epi16(a1, b1);
}
inline void LoadColumns16x4(const uint8_t* top, const uint8_t* bottom, ptrdiff_t step, __m128i col[4]) {
    __m128i w[4];
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) w[g] = LoadRowGroup((g < 2 ? top : bottom) + 4 * (g & 1) * step, step);
    ColumnsFromRowGroups(w, col);
}
inline void StoreColumns16x4(uint8_t* top, uint8_t* bottom, ptrdiff_t step, const __m128i col[4]) {
    __m128i rows[4];
    RowGroupsFromColumns(col, rows);
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) StoreRowGroup((g < 2 ? top : bottom) + 4 * (g & 1) * step, step, rows[g]);
}
inline void StoreColumns16x8(uint8_t* p, ptrdiff_t step, const __m128i col[8]) {
    StoreColumns16x8(p, p + 8 * step, step, col);
}
// The same for sixteen rows from p, walked four at a time.
inline void LoadColumns16x4(const uint8_t* p, ptrdiff_t step, __m128i col[4]) {
    __m128i w[4];
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g, p += 4 * step) w[g] = LoadRowGroup(p, step);
    ColumnsFromRowGroups(w, col);
}
inline void StoreColumns16x4(uint8_t* p, ptrdiff_t step, const __m128i col[4]) {
    __m128i rows[4];
    RowGroupsFromColumns(col, rows);
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g, p += 4 * step) StoreRowGroup(p, step, rows[g]);
}

}  // namespace
