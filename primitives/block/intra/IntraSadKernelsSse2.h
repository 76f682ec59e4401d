#pragma once
// One intra SAD algorithm for the SSE2 and SSE3 slots, compiled into each
// slot's own file; the including file defines LoadU (a 16-byte unaligned load).
#include "block/intra/IntraSad.h"

#include <cstddef>
#include <cstring>
#include <emmintrin.h>

namespace {

inline __m128i Load8Bytes(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// The two 64-bit halves of a psadbw accumulator added.
inline uint32_t SadTotal(__m128i v) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v) + _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}

// A psadbw result added to a running sum as a chain: a saturating add cannot
// be reassociated, so the compiler does not gather the rows' sums as a tree
// (which spills with eight registers). A 64-bit half sums at most 16 rows of
// 8 bytes, 32640: no sum saturates, the 16-bit add is exact and the lanes
// above each half's low 16 bits stay 0.
inline __m128i AddSad(__m128i sum, __m128i sad) { return _mm_adds_epu16(sum, sad); }

// v in every 16-bit lane, from a general register: GCC makes some
// _mm_set1_epi16 of a variable a 16-bit store and a 32-bit load of it, which
// cannot forward and waits for the store.
inline __m128i Splat16(int16_t v) {
    const __m128i x = _mm_cvtsi32_si128(static_cast<uint16_t>(v));
    return _mm_shuffle_epi32(_mm_shufflelo_epi16(x, 0), 0);
}

// Word k of v in every 16-bit lane.
template <int k>
inline __m128i SplatWord(__m128i v) {
    if (k < 4) return _mm_shuffle_epi32(_mm_shufflelo_epi16(v, (k & 3) * 0x55), 0);
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(v, (k & 3) * 0x55), 0xAA);
}

// Eight 16-bit ramp lanes start + b x, x = first .. first + 7.
inline __m128i RampLanes(const IntraPlaneRamp& r, int first) {
    const __m128i x = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i base = Splat16(static_cast<int16_t>(r.start + r.b * first));
    return _mm_add_epi16(base, _mm_mullo_epi16(Splat16(r.b), x));
}

// The 16x16 ramp's SAD in a pass of its own: with the other candidates' in
// one loop the eight registers would spill. Its rows stop once past bound.
inline __attribute__((always_inline)) uint32_t RampSadSse2(const uint8_t* src, int32_t step, const IntraPlaneRamp& ramp, uint32_t bound) {
    __m128i sum = _mm_setzero_si128();
    const __m128i c = Splat16(ramp.c);
    __m128i lanes0 = RampLanes(ramp, 0), lanes1 = RampLanes(ramp, 8);
    for (int group = 0; group < 4; ++group) {
#pragma GCC unroll 4
        for (int y = 0; y < 4; ++y, src += step) {
            const __m128i p = _mm_packus_epi16(_mm_srai_epi16(lanes0, 5), _mm_srai_epi16(lanes1, 5));
            sum = AddSad(sum, _mm_sad_epu8(LoadU(src), p));
            lanes0 = _mm_add_epi16(lanes0, c);
            lanes1 = _mm_add_epi16(lanes1, c);
        }
        if (group < 3 && SadTotal(sum) > bound) break;
    }
    return SadTotal(sum);
}

// Whether the vertical, horizontal and DC candidates are surely past bound:
// a candidate's SAD is at least the sum, over the four 8x8 quarters, of the
// difference between the source's sum and the candidate's there. All sums
// stay below 2^15, so 16-bit lanes hold them and their differences.
inline bool RowColumnDcSurelyAboveSse2(const uint8_t* src, int32_t step, __m128i top, const uint8_t* left,
                                       uint8_t dc, uint32_t bound) {
    const __m128i zero = _mm_setzero_si128();
    __m128i upper = zero, lower = zero;
    const uint8_t* row = src;
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y, row += step) upper = AddSad(upper, _mm_sad_epu8(LoadU(row), zero));
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y, row += step) lower = AddSad(lower, _mm_sad_epu8(LoadU(row), zero));
    // Quarters as 32-bit lanes: top left, top right, bottom left, bottom right.
    const __m128i quarters =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(upper), _mm_castsi128_ps(lower), _MM_SHUFFLE(2, 0, 2, 0)));
    // The candidates' quarter sums: 64 dc; 8 times the top halves' sums
    // (left, right, left, right); 8 times the left halves' (upper, upper,
    // lower, lower).
    const __m128i tops = _mm_sad_epu8(top, zero), lefts = _mm_sad_epu8(LoadU(left), zero);
    const __m128i dcs = _mm_set1_epi32(64 * dc);
    const __m128i vertical = _mm_slli_epi32(_mm_shuffle_epi32(tops, _MM_SHUFFLE(2, 0, 2, 0)), 3);
    const __m128i horizontal = _mm_slli_epi32(_mm_shuffle_epi32(lefts, _MM_SHUFFLE(2, 2, 0, 0)), 3);
    const __m128i q = _mm_packs_epi32(quarters, quarters);
    const __m128i dv = _mm_packs_epi32(dcs, vertical), hh = _mm_packs_epi32(horizontal, horizontal);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i gapsDv = _mm_madd_epi16(_mm_or_si128(_mm_subs_epu16(q, dv), _mm_subs_epu16(dv, q)), ones);
    const __m128i gapsH = _mm_madd_epi16(_mm_or_si128(_mm_subs_epu16(q, hh), _mm_subs_epu16(hh, q)), ones);
    // Lane 0: DC (then H); lane 2: vertical.
    const __m128i dvTotals = _mm_add_epi32(gapsDv, _mm_srli_si128(gapsDv, 4));
    const __m128i hTotal = _mm_add_epi32(gapsH, _mm_srli_si128(gapsH, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(dvTotals)) > bound &&
           static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(dvTotals, 8))) > bound &&
           static_cast<uint32_t>(_mm_cvtsi128_si32(hTotal)) > bound;
}

// Bounded: when the quarter sums already show the vertical, horizontal and
// DC candidates past bound, only the ramp is costed. The ramp is costed only
// as far as it could still come out below the other three.
template <bool Bounded>
inline __attribute__((always_inline)) void Intra16x16SadsSse2(const uint8_t* src, int32_t step, const uint8_t* top, const uint8_t* left, uint8_t dc,
                        const IntraPlaneRamp* ramp, uint32_t bound, uint32_t* out) {
    const __m128i t = LoadU(top);
    if (Bounded && RowColumnDcSurelyAboveSse2(src, step, t, left, dc, bound)) {
        out[0] = out[1] = out[2] = bound + 1;
        out[3] = ramp ? RampSadSse2(src, step, *ramp, bound) : 0xFFFFFFFFu;
        return;
    }
    const __m128i d = _mm_set1_epi8(static_cast<char>(dc));
    __m128i sv = _mm_setzero_si128(), sh = sv, sd = sv;
    // Groups of 4 rows in a rolled loop (unrolled, the compiler makes every
    // row's left value ahead and spills them). A group's four left samples,
    // each to four bytes, give its rows' horizontal candidates by one
    // shuffle each. Bounded, after each group: stop once all three are past
    // the bound.
    __m128i l = LoadU(left);
    const uint8_t* row = src;
    for (int group = 0; group < 4; ++group) {
        const __m128i pairs = _mm_unpacklo_epi8(l, l);
        const __m128i quads = _mm_unpacklo_epi16(pairs, pairs);
        l = _mm_srli_si128(l, 4);
        auto addRow = [&](__m128i h) {
            const __m128i s = LoadU(row);
            sv = AddSad(sv, _mm_sad_epu8(s, t));
            sd = AddSad(sd, _mm_sad_epu8(s, d));
            sh = AddSad(sh, _mm_sad_epu8(s, h));
            row += step;
        };
        addRow(_mm_shuffle_epi32(quads, _MM_SHUFFLE(0, 0, 0, 0)));
        addRow(_mm_shuffle_epi32(quads, _MM_SHUFFLE(1, 1, 1, 1)));
        addRow(_mm_shuffle_epi32(quads, _MM_SHUFFLE(2, 2, 2, 2)));
        addRow(_mm_shuffle_epi32(quads, _MM_SHUFFLE(3, 3, 3, 3)));
        if (Bounded && group < 3 && SadTotal(sv) > bound && SadTotal(sh) > bound && SadTotal(sd) > bound) break;
    }
    out[0] = SadTotal(sv);
    out[1] = SadTotal(sh);
    out[2] = SadTotal(sd);
    out[3] = ramp ? RampSadSse2(src, step, *ramp, RampBound(bound, out)) : 0xFFFFFFFFu;
}

// Chroma: two 8-byte rows per register, row y low and row y + 1 high, the
// SADs of the vertical, horizontal and DC candidates added to sv, sh and sd
// (both planes into one set: a 64-bit half sums at most 8 rows of 8 bytes).
// t the row above in both halves, left's low 8 bytes the column, dc's low 4
// the quarters' DC values.
inline __attribute__((always_inline)) void AddIntraChromaSadsSse2(const uint8_t* src, int32_t step, __m128i t,
                                                                  __m128i left, __m128i dc, __m128i& sv, __m128i& sh,
                                                                  __m128i& sd) {
    // DC rows: quarters 0 and 1 above, 2 and 3 below, in both halves; the
    // four values each widened to a dword in the register (the dwords built
    // in memory would be read back before their stores forward).
    const __m128i pairs = _mm_unpacklo_epi8(dc, dc);
    const __m128i quads = _mm_unpacklo_epi16(pairs, pairs);
    const __m128i dUpper = _mm_shuffle_epi32(quads, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128i dLower = _mm_shuffle_epi32(quads, _MM_SHUFFLE(3, 2, 3, 2));
    // Left bytes to eight copies each, two rows a register.
    const __m128i l16 = _mm_unpacklo_epi8(left, left);
    const __m128i l32lo = _mm_unpacklo_epi16(l16, l16);  // rows 0..3, 4 bytes each
    const __m128i l32hi = _mm_unpackhi_epi16(l16, l16);  // rows 4..7
    const __m128i hRows[4] = {_mm_unpacklo_epi32(l32lo, l32lo), _mm_unpackhi_epi32(l32lo, l32lo),
                              _mm_unpacklo_epi32(l32hi, l32hi), _mm_unpackhi_epi32(l32hi, l32hi)};
#pragma GCC unroll 4
    for (int pair = 0; pair < 4; ++pair, src += 2 * static_cast<ptrdiff_t>(step)) {
        const __m128i s = _mm_unpacklo_epi64(Load8Bytes(src), Load8Bytes(src + step));
        sv = AddSad(sv, _mm_sad_epu8(s, t));
        sd = AddSad(sd, _mm_sad_epu8(s, pair < 2 ? dUpper : dLower));
        sh = AddSad(sh, _mm_sad_epu8(s, hRows[pair]));
    }
}

// The 8x8 ramp's SAD added to sum, two rows a register as above, from its
// start, b and c each in every 16-bit lane.
inline __attribute__((always_inline)) __m128i AddChromaRampSadSse2(const uint8_t* src, int32_t step, __m128i start,
                                                                   __m128i b, __m128i c, __m128i sum) {
    __m128i row0 = _mm_add_epi16(start, _mm_mullo_epi16(b, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
    __m128i row1 = _mm_add_epi16(row0, c);
    const __m128i c2 = _mm_add_epi16(c, c);
#pragma GCC unroll 4
    for (int y = 0; y < 8; y += 2, src += 2 * static_cast<ptrdiff_t>(step)) {
        const __m128i s = _mm_unpacklo_epi64(Load8Bytes(src), Load8Bytes(src + step));
        const __m128i p = _mm_packus_epi16(_mm_srai_epi16(row0, 5), _mm_srai_epi16(row1, 5));
        sum = AddSad(sum, _mm_sad_epu8(s, p));
        row0 = _mm_add_epi16(row0, c2);
        row1 = _mm_add_epi16(row1, c2);
    }
    return sum;
}

inline __attribute__((always_inline)) void IntraChromaSadsSse2(const uint8_t* src, int32_t step, const uint8_t* top, const uint8_t* left,
                                const uint8_t* dc, const IntraPlaneRamp* ramp, uint32_t* out) {
    __m128i sv = _mm_setzero_si128(), sh = sv, sd = sv;
    const __m128i t = Load8Bytes(top);
    int32_t four;
    std::memcpy(&four, dc, 4);
    AddIntraChromaSadsSse2(src, step, _mm_unpacklo_epi64(t, t), Load8Bytes(left), _mm_cvtsi32_si128(four), sv, sh, sd);
    out[0] = SadTotal(sv);
    out[1] = SadTotal(sh);
    out[2] = SadTotal(sd);
    out[3] = ramp ? SadTotal(AddChromaRampSadSse2(src, step, Splat16(ramp->start), Splat16(ramp->b), Splat16(ramp->c),
                                                  _mm_setzero_si128()))
                  : 0xFFFFFFFFu;
}

// The 4x4 block's rows in one register.
inline __m128i Load4x4(const uint8_t* src, int32_t step) {
    int32_t rows[4];
    for (int y = 0; y < 4; ++y) std::memcpy(&rows[y], src + static_cast<ptrdiff_t>(y) * step, 4);
    return _mm_setr_epi32(rows[0], rows[1], rows[2], rows[3]);
}

inline void Intra4x4SadsSse2(const uint8_t* src, int32_t step, const uint8_t* candidates, uint32_t modes,
                             uint32_t* out) {
    const __m128i s = Load4x4(src, step);
    for (uint32_t m = 0; m < kIntra4x4Candidates; ++m) {
        if (!(modes >> m & 1)) continue;
        out[m] = SadTotal(_mm_sad_epu8(s, LoadU(candidates + 16 * m)));
    }
}

template <int Size>
inline __attribute__((always_inline)) void PredictIntraPlaneSse2(const IntraPlaneRamp& ramp, uint8_t* dst) {
    const __m128i c = Splat16(ramp.c);
    __m128i lanes0 = RampLanes(ramp, 0), lanes1 = RampLanes(ramp, 8);
#pragma GCC unroll 16
    for (int y = 0; y < Size; ++y, dst += 16) {
        const __m128i p = _mm_packus_epi16(_mm_srai_epi16(lanes0, 5), _mm_srai_epi16(lanes1, 5));
        if (Size == 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), p);
        else _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), p);
        lanes0 = _mm_add_epi16(lanes0, c);
        if (Size == 16) lanes1 = _mm_add_epi16(lanes1, c);
    }
}

// 4x4 candidates: every row of every mode is 4 bytes of a run: the edge
// line (the column left bottom up, the corner, the row above and above
// right, its last sample repeated), its 2-tap and 3-tap filtered forms and
// those two interleaved, or, for the horizontal-up mode, the column top down
// (its last sample repeated) filtered and interleaved likewise.
inline uint32_t Splat4(uint8_t v) { return v * 0x01010101u; }

// (a + 2 b + c + 2) >> 2 for b at byte i + 1: the rounded average of b and
// the truncated average of its neighbours is exactly that.
inline __m128i Filter3(__m128i v) {
    const __m128i a = v, b = _mm_srli_si128(v, 1), c = _mm_srli_si128(v, 2);
    const __m128i truncated = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
    return _mm_avg_epu8(truncated, b);
}

// The bytes of v from byte k on (k a constant): a row of 4 at the run's k.
template <int k>
inline __m128i From(__m128i v) {
    return _mm_srli_si128(v, k);
}

// A candidate's four rows of 4 bytes: the first four bytes of a, b, c, d.
inline __m128i Rows4(__m128i a, __m128i b, __m128i c, __m128i d) {
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(a, b), _mm_unpacklo_epi32(c, d));
}

// v with the bytes of mask taken from w.
inline __m128i Blend(__m128i v, __m128i w, __m128i mask) {
    return _mm_or_si128(_mm_and_si128(mask, w), _mm_andnot_si128(mask, v));
}

// kCost: each candidate is also costed against the source block s (four
// rows of 4 bytes) from the register it is stored from, into out[m]. Each
// row is taken from its run in the register by a byte shift, the rows
// gathered by unpacks (no run goes through memory).
template <bool kCost>
inline void Intra4x4CandidatesSse2(const uint8_t* e, uint32_t modes, uint8_t* dst, __m128i s, uint32_t* out) {
    uint32_t left, above0, above1;
    std::memcpy(&left, e + 9, 4);
    std::memcpy(&above0, e, 4);
    std::memcpy(&above1, e + 4, 4);
    const uint32_t lowest = Splat4(e[12]);
    const __m128i line = _mm_setr_epi32(static_cast<int>(__builtin_bswap32(left)), static_cast<int>(above0),
                                        static_cast<int>(above1), static_cast<int>(Splat4(e[8])));
    const __m128i column = _mm_setr_epi32(static_cast<int>(left), static_cast<int>(lowest), static_cast<int>(lowest),
                                          static_cast<int>(lowest));
    // The runs: the line, its f2 (byte i from bytes i, i + 1) and its f3
    // (byte i centred on i + 1).
    const __m128i f2 = _mm_avg_epu8(line, _mm_srli_si128(line, 1)), f3 = Filter3(line);
    auto put = [dst, s, out](int m, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * m), v);
        if (kCost) out[m] = SadTotal(_mm_sad_epu8(s, v));
    };
    if (modes & 0x001) put(0, _mm_shuffle_epi32(From<5>(line), 0));
    if (modes & 0x002) {
        const __m128i pairs = _mm_unpacklo_epi8(column, column);
        put(1, _mm_unpacklo_epi16(pairs, pairs));
    }
    if (modes & 0x004) {
        const uint32_t sum = e[1] + e[2] + e[3] + e[4] + e[9] + e[10] + e[11] + e[12] + 4u;
        put(2, _mm_set1_epi32(static_cast<int>(Splat4(static_cast<uint8_t>(sum >> 3)))));
    }
    if (modes & 0x008) put(3, Rows4(From<5>(f3), From<6>(f3), From<7>(f3), From<8>(f3)));
    if (modes & 0x010) put(4, Rows4(From<3>(f3), From<2>(f3), From<1>(f3), f3));
    if (modes & 0x060) {
        // Rows that start with a sample of another run: vertical right's
        // rows 2 and 3 (f3 at 2, f3 at 1) and horizontal down's row 0 (f2 at
        // 3), each put in its row's run just before the row's other samples.
        const __m128i byte2 = _mm_setr_epi8(0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        const __m128i byte3 = _mm_slli_si128(byte2, 1);
        if (modes & 0x020) {
            const __m128i f3Up = _mm_slli_si128(f3, 1);
            const __m128i f2Led = Blend(f2, f3Up, byte3), f3Led = Blend(f3, f3Up, byte2);
            put(5, Rows4(From<4>(f2Led), From<3>(f3Led), From<3>(f2Led), From<2>(f3Led)));
        }
        if (modes & 0x040) {
            // f2 and f3 interleaved.
            const __m128i both = _mm_unpacklo_epi8(f2, f3);
            const __m128i f3Led = Blend(f3, _mm_srli_si128(f2, 1), byte2);
            put(6, Rows4(From<2>(f3Led), From<4>(both), From<2>(both), both));
        }
    }
    if (modes & 0x080) put(7, Rows4(From<5>(f2), From<5>(f3), From<6>(f2), From<6>(f3)));
    if (modes & 0x100) {
        // The column's f2 and f3 interleaved.
        const __m128i columnF2 = _mm_avg_epu8(column, _mm_srli_si128(column, 1));
        const __m128i up = _mm_unpacklo_epi8(columnF2, Filter3(column));
        put(8, Rows4(up, From<2>(up), From<4>(up), From<6>(up)));
    }
}

// Four column samples, y = 0..3 at column[y * pitch], in the low dword:
// each with the three bytes after it by movd, then interleaved down to the
// first byte of each.
inline __m128i GatherColumn4(const uint8_t* column, int32_t pitch) {
    auto four = [&](int y) {
        int32_t v;
        std::memcpy(&v, column + static_cast<ptrdiff_t>(y) * pitch, 4);
        return _mm_cvtsi32_si128(v);
    };
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(four(0), four(1)), _mm_unpacklo_epi8(four(2), four(3)));
}

// Eight in the low half.
inline __m128i GatherColumn8(const uint8_t* column, int32_t pitch) {
    const uint8_t* lower = column + 4 * static_cast<ptrdiff_t>(pitch);
    return _mm_unpacklo_epi32(GatherColumn4(column, pitch), GatherColumn4(lower, pitch));
}

// The 16x16 DC value and plane ramp: psadbw sums the sides, and pmaddwd
// weighs the plane's differences, the row's and the column's in 8-word
// halves (the corner and the first seven samples -8..-1, the last eight
// 1..8).
inline __attribute__((always_inline)) void Intra16x16ParametersSse2(const uint8_t* top, const uint8_t* column, int32_t pitch, uint32_t sides,
                                     uint8_t* left, uint8_t* dc, IntraPlaneRamp* ramp) {
    const __m128i zero = _mm_setzero_si128();
    const bool hasTop = (sides & kIntraSideTop) != 0, hasLeft = (sides & kIntraSideLeft) != 0;
    __m128i l = zero;
    if (hasLeft) {
        const uint8_t* lower = column + 8 * static_cast<ptrdiff_t>(pitch);
        l = _mm_unpacklo_epi64(GatherColumn8(column, pitch), GatherColumn8(lower, pitch));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(left), l);
    }
    if (!hasTop || !hasLeft || !(sides & kIntraSideCorner)) {
        __m128i sum = zero;
        if (hasTop) sum = _mm_sad_epu8(LoadU(top), zero);
        if (hasLeft) sum = _mm_add_epi64(sum, _mm_sad_epu8(l, zero));
        const int32_t s = static_cast<int32_t>(SadTotal(sum));
        *dc = static_cast<uint8_t>(hasTop && hasLeft ? (s + 16) >> 5 : hasTop || hasLeft ? (2 * s + 16) >> 5 : 128);
        *ramp = {0, 0, 0};
        return;
    }
    const __m128i t = LoadU(top);
    const __m128i cornerThenTop = LoadU(top - 1);
    *dc = static_cast<uint8_t>((SadTotal(_mm_add_epi64(_mm_sad_epu8(t, zero), _mm_sad_epu8(l, zero))) + 16) >> 5);
    const __m128i down = _mm_setr_epi16(-8, -7, -6, -5, -4, -3, -2, -1);
    const __m128i up = _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    const __m128i h = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(cornerThenTop, zero), down),
                                    _mm_madd_epi16(_mm_unpackhi_epi8(t, zero), up));
    const __m128i cornerThenLeft = _mm_insert_epi16(_mm_unpacklo_epi8(_mm_slli_si128(l, 1), zero), top[-1], 0);
    const __m128i v =
        _mm_add_epi32(_mm_madd_epi16(cornerThenLeft, down), _mm_madd_epi16(_mm_unpackhi_epi8(l, zero), up));
    // (h0 + h2, v0 + v2, h1 + h3, v1 + v3), then the halves added.
    __m128i hv = _mm_add_epi32(_mm_unpacklo_epi32(h, v), _mm_unpackhi_epi32(h, v));
    hv = _mm_add_epi32(hv, _mm_srli_si128(hv, 8));
    const int32_t b = (5 * _mm_cvtsi128_si32(hv) + 32) >> 6;
    const int32_t c = (5 * _mm_cvtsi128_si32(_mm_srli_si128(hv, 4)) + 32) >> 6;
    const int32_t a = 16 * (column[15 * static_cast<ptrdiff_t>(pitch)] + top[15]);
    *ramp = {static_cast<int16_t>(a - 7 * b - 7 * c + 16), static_cast<int16_t>(b), static_cast<int16_t>(c)};
}

// The low 64 bits of lo and the high 64 bits of hi.
inline __m128i LowAndHigh(__m128i lo, __m128i hi) {
    return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(hi), _mm_castsi128_pd(lo)));
}

// The chroma DC values and plane ramp with both sides present (else
// Generic's): psadbw sums the quarters, one pmaddwd a side weighs the
// plane's differences (the corner and the first three samples -4..-1, the
// last four 1..4).
inline __attribute__((always_inline)) void IntraChromaParametersSse2(const uint8_t* top, const uint8_t* column, int32_t pitch, uint32_t sides,
                                      uint8_t* left, uint8_t* dc, IntraPlaneRamp* ramp) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i t = Load8Bytes(top), l = GatherColumn8(column, pitch);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(left), l);
    // Dwords: the sums of samples 0..3 and 4..7 at 0 and 2.
    const __m128i tq = _mm_sad_epu8(_mm_unpacklo_epi32(t, zero), zero);
    const __m128i lq = _mm_sad_epu8(_mm_unpacklo_epi32(l, zero), zero);
    // (s0, 2 top[4..7], 2 left[4..7], s3) + 4, >> 3: the corner quarters'
    // (s + 4) >> 3 and the others' (s + 2) >> 2.
    const __m128i corners = _mm_shuffle_epi32(_mm_add_epi32(tq, lq), _MM_SHUFFLE(2, 1, 1, 0));
    const __m128i others = _mm_unpackhi_epi32(tq, lq);
    __m128i d = _mm_add_epi32(corners, _mm_slli_si128(_mm_add_epi32(others, others), 4));
    d = _mm_srli_epi32(_mm_add_epi32(d, _mm_set1_epi32(4)), 3);
    const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(d, d), zero));
    std::memcpy(dc, &four, 4);
    *ramp = {0, 0, 0};
    if (!(sides & kIntraSideCorner)) return;
    const __m128i weights = _mm_setr_epi16(-4, -3, -2, -1, 1, 2, 3, 4);
    const __m128i tw = _mm_unpacklo_epi8(t, zero), lw = _mm_unpacklo_epi8(l, zero);
    const __m128i cornerThenTop = _mm_unpacklo_epi8(Load8Bytes(top - 1), zero);
    const __m128i cornerThenLeft = _mm_insert_epi16(_mm_slli_si128(lw, 2), top[-1], 0);
    const __m128i h = _mm_madd_epi16(LowAndHigh(cornerThenTop, tw), weights);
    const __m128i v = _mm_madd_epi16(LowAndHigh(cornerThenLeft, lw), weights);
    __m128i hv = _mm_add_epi32(_mm_unpacklo_epi32(h, v), _mm_unpackhi_epi32(h, v));
    hv = _mm_add_epi32(hv, _mm_srli_si128(hv, 8));
    const int32_t b = (34 * _mm_cvtsi128_si32(hv) + 32) >> 6;
    const int32_t c = (34 * _mm_cvtsi128_si32(_mm_srli_si128(hv, 4)) + 32) >> 6;
    const int32_t a = 16 * (column[7 * static_cast<ptrdiff_t>(pitch)] + top[7]);
    *ramp = {static_cast<int16_t>(a - 3 * b - 3 * c + 16), static_cast<int16_t>(b), static_cast<int16_t>(c)};
}

// The 16x16 parameters and SADs inline; an absent side is read as a row of
// the DC value.
inline void Intra16x16CostsSse2(const uint8_t* src, int32_t pitch, uint32_t sides, uint32_t bound, uint8_t* left,
                                uint8_t* dc, IntraPlaneRamp* ramp, uint32_t* out) {
    Intra16x16ParametersSse2(src - pitch, src - 1, pitch, sides, left, dc, ramp);
    const uint32_t all = kIntraSideTop | kIntraSideLeft | kIntraSideCorner;
    alignas(16) uint8_t flat[16];
    const uint8_t* top = src - pitch;
    const uint8_t* column = left;
    if ((sides & (kIntraSideTop | kIntraSideLeft)) != (kIntraSideTop | kIntraSideLeft)) {
        std::memset(flat, *dc, sizeof flat);
        if (!(sides & kIntraSideTop)) top = flat;
        if (!(sides & kIntraSideLeft)) column = flat;
    }
    const IntraPlaneRamp* r = (sides & all) == all ? ramp : nullptr;
    if (bound == 0xFFFFFFFFu) Intra16x16SadsSse2<false>(src, pitch, top, column, *dc, r, bound, out);
    else Intra16x16SadsSse2<true>(src, pitch, top, column, *dc, r, bound, out);
}

// Both planes' DC values and ramps with both sides present, as
// IntraChromaParametersSse2 gives each, from the two rows above (cb's low,
// cr's high) and the two columns (likewise): each step once for both planes,
// the plane in the register's half. Returns the eight DC values (cb's four,
// then cr's) in the low bytes; with the corner, rampWords' first six words
// are cb's start, b and c, then cr's.
inline __attribute__((always_inline)) __m128i IntraChromaParametersBothSse2(const uint8_t* cb, const uint8_t* cr,
                                                                         int32_t pitch, bool corner, __m128i t,
                                                                         __m128i l, IntraChromaGathered& g,
                                                                         __m128i& rampWords) {
    const __m128i zero = _mm_setzero_si128();
    // Dwords 0 and 2 the sums of samples 0..3 (A) and 4..7 (B) of each plane.
    const __m128i firstFour = _mm_set_epi32(0, -1, 0, -1);
    const __m128i tA = _mm_sad_epu8(_mm_and_si128(t, firstFour), zero), tB = _mm_sad_epu8(_mm_srli_epi64(t, 32), zero);
    const __m128i lA = _mm_sad_epu8(_mm_and_si128(l, firstFour), zero), lB = _mm_sad_epu8(_mm_srli_epi64(l, 32), zero);
    // A plane's quarters (s0, 2 top[4..7], 2 left[4..7], s3) + 4, >> 3 in
    // its half of upper (quarters 0, 1) and lower (2, 3).
    const __m128i four = _mm_set1_epi32(4);
    __m128i upper = _mm_or_si128(_mm_add_epi32(tA, lA), _mm_slli_epi64(_mm_add_epi32(tB, tB), 32));
    __m128i lower = _mm_or_si128(_mm_add_epi32(lB, lB), _mm_slli_epi64(_mm_add_epi32(tB, lB), 32));
    upper = _mm_srli_epi32(_mm_add_epi32(upper, four), 3);
    lower = _mm_srli_epi32(_mm_add_epi32(lower, four), 3);
    const __m128i dcs = _mm_packs_epi32(_mm_unpacklo_epi64(upper, lower), _mm_unpackhi_epi64(upper, lower));
    const __m128i dcBytes = _mm_packus_epi16(dcs, zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(g.dc), dcBytes);
    if (!corner) {
        g.ramp[0] = g.ramp[1] = {0, 0, 0};
        return dcBytes;
    }
    // Each plane's h and v as IntraChromaParametersSse2 weighs them.
    const __m128i weights = _mm_setr_epi16(-4, -3, -2, -1, 1, 2, 3, 4);
    auto hv = [&](const uint8_t* top, __m128i tw, __m128i lw) {
        const __m128i cornerThenTop = _mm_unpacklo_epi8(Load8Bytes(top - 1), zero);
        const __m128i cornerThenLeft = _mm_insert_epi16(_mm_slli_si128(lw, 2), top[-1], 0);
        const __m128i h = _mm_madd_epi16(LowAndHigh(cornerThenTop, tw), weights);
        const __m128i v = _mm_madd_epi16(LowAndHigh(cornerThenLeft, lw), weights);
        // (h0 + h2, v0 + v2, h1 + h3, v1 + v3)
        return _mm_add_epi32(_mm_unpacklo_epi32(h, v), _mm_unpackhi_epi32(h, v));
    };
    const __m128i cbHv = hv(cb - pitch, _mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(l, zero));
    const __m128i crHv = hv(cr - pitch, _mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(l, zero));
    // (h, v) of cb, then of cr; b and c (34 x + 32) >> 6 of them.
    const __m128i hvs = _mm_add_epi32(_mm_unpacklo_epi64(cbHv, crHv), _mm_unpackhi_epi64(cbHv, crHv));
    const __m128i bc = _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(hvs, 5), _mm_add_epi32(hvs, hvs)), _mm_set1_epi32(32)), 6);
    // Each plane's start in dword 0 or 2: 16 (its column's and row's last
    // samples) - 3 b - 3 c + 16.
    const __m128i bPlusC = _mm_add_epi32(bc, _mm_srli_epi64(bc, 32));
    const __m128i a = _mm_slli_epi32(_mm_add_epi32(_mm_srli_epi64(t, 56), _mm_srli_epi64(l, 56)), 4);
    const __m128i start =
        _mm_sub_epi32(_mm_add_epi32(a, _mm_set1_epi32(16)), _mm_add_epi32(bPlusC, _mm_add_epi32(bPlusC, bPlusC)));
    // The six words cb's start, b, c, cr's start, b, c (all within 16 bits):
    // the first four in one 8-byte store, the last two in a 4-byte one.
    const __m128 startF = _mm_castsi128_ps(start), bcF = _mm_castsi128_ps(bc);
    const __m128 cbStartB = _mm_castsi128_ps(_mm_unpacklo_epi32(start, bc));
    const __m128 cbCCrStart = _mm_shuffle_ps(bcF, startF, _MM_SHUFFLE(2, 2, 1, 1));
    const __m128i first = _mm_castps_si128(_mm_shuffle_ps(cbStartB, cbCCrStart, _MM_SHUFFLE(2, 0, 1, 0)));
    const __m128i words = _mm_packs_epi32(first, _mm_srli_si128(bc, 8));
    rampWords = words;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&g.ramp[0]), words);
    const int32_t crBC = _mm_cvtsi128_si32(_mm_srli_si128(words, 8));
    std::memcpy(&g.ramp[1].b, &crBC, 4);
    return dcBytes;
}

// Both chroma planes: with the row above and the column left present (the
// common case) the parameters of both planes side by side, then each plane's
// SADs into one set of sums; else each plane's through the one-plane parts.
inline void IntraChromaCostsSse2(const uint8_t* cb, const uint8_t* cr, int32_t pitch, uint32_t sides,
                                 IntraChromaGathered& g, uint32_t* costs) {
    if ((sides & (kIntraSideTop | kIntraSideLeft)) != (kIntraSideTop | kIntraSideLeft)) {
        auto parameters = [](const uint8_t* top, const uint8_t* column, int32_t step, uint32_t s, uint8_t* left,
                             uint8_t* dc, IntraPlaneRamp* ramp) {
            return ComputeIntraChromaParameters_Generic(top, column, step, s, left, dc, ramp);
        };
        auto sads = [](const uint8_t* src, int32_t step, const uint8_t* top, const uint8_t* left, const uint8_t* dc,
                       const IntraPlaneRamp* ramp, uint32_t* out) {
            IntraChromaSadsSse2(src, step, top, left, dc, ramp, out);
        };
        ComposeIntraChromaCosts(parameters, sads, cb, cr, pitch, sides, g, costs);
        return;
    }
    const bool ramp = (sides & kIntraSideCorner) != 0;
    const __m128i t = _mm_unpacklo_epi64(Load8Bytes(cb - pitch), Load8Bytes(cr - pitch));
    const __m128i l = _mm_unpacklo_epi64(GatherColumn8(cb - 1, pitch), GatherColumn8(cr - 1, pitch));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g.left), l);
    __m128i rampWords = _mm_setzero_si128();
    const __m128i dc = IntraChromaParametersBothSse2(cb, cr, pitch, ramp, t, l, g, rampWords);
    __m128i sv = _mm_setzero_si128(), sh = sv, sd = sv;
    AddIntraChromaSadsSse2(cb, pitch, _mm_unpacklo_epi64(t, t), l, dc, sv, sh, sd);
    AddIntraChromaSadsSse2(cr, pitch, _mm_unpackhi_epi64(t, t), _mm_srli_si128(l, 8), _mm_srli_si128(dc, 4), sv, sh,
                           sd);
    costs[0] = SadTotal(sv);
    costs[1] = SadTotal(sh);
    costs[2] = SadTotal(sd);
    if (!ramp) {
        costs[3] = 0xFFFFFFFFu;
        return;
    }
    // The ramps' rows' addresses made afresh (kept from the pass above, they
    // go to the stack and come back).
    __asm__("" : "+r"(cb), "+r"(cr), "+r"(pitch));
    const __m128i cbRamp = AddChromaRampSadSse2(cb, pitch, SplatWord<0>(rampWords), SplatWord<1>(rampWords),
                                                SplatWord<2>(rampWords), _mm_setzero_si128());
    costs[3] = SadTotal(AddChromaRampSadSse2(cr, pitch, SplatWord<3>(rampWords), SplatWord<4>(rampWords),
                                             SplatWord<5>(rampWords), cbRamp));
}

// Both planes' chroma prediction of a mode, a row an 8-byte store: DC from
// the four values widened as the costing does, horizontal from the column's
// bytes to eight copies each.
inline void PredictIntraChromaPlanesSse2(int32_t mode, const uint8_t* cbTop, const uint8_t* crTop,
                                         const IntraChromaGathered& g, uint8_t* dst) {
    for (int plane = 0; plane < 2; ++plane, dst += 128) {
        auto put = [dst](int y, __m128i row) { _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16 * y), row); };
        if (mode == 3) {
            PredictIntraPlaneSse2<8>(g.ramp[plane], dst);
        } else if (mode == 2) {
            const __m128i top = Load8Bytes(plane ? crTop : cbTop);
            for (int y = 0; y < 8; ++y) put(y, top);
        } else if (mode == 1) {
            const __m128i l8 = Load8Bytes(g.left[plane]);
            const __m128i l16 = _mm_unpacklo_epi8(l8, l8);
            const __m128i quads[2] = {_mm_unpacklo_epi16(l16, l16), _mm_unpackhi_epi16(l16, l16)};
#pragma GCC unroll 2
            for (int half = 0; half < 2; ++half) {
                const __m128i upper = _mm_unpacklo_epi32(quads[half], quads[half]);
                const __m128i lower = _mm_unpackhi_epi32(quads[half], quads[half]);
                put(4 * half, upper);
                put(4 * half + 1, _mm_srli_si128(upper, 8));
                put(4 * half + 2, lower);
                put(4 * half + 3, _mm_srli_si128(lower, 8));
            }
        } else {
            int32_t four;
            std::memcpy(&four, g.dc[plane], 4);
            const __m128i pairs = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), _mm_cvtsi32_si128(four));
            const __m128i quads = _mm_unpacklo_epi16(pairs, pairs);
            const __m128i lower = _mm_srli_si128(quads, 8);
            for (int y = 0; y < 4; ++y) put(y, quads);
            for (int y = 4; y < 8; ++y) put(y, lower);
        }
    }
}

}  // namespace

#define PRIM_DEFINE_INTRA_SAD_SSE2_FAMILY(Slot)                                                                  \
    PrimStatus ComputeIntra16x16Sads_##Slot(const uint8_t* src, int32_t step, const uint8_t* top,                \
                                            const uint8_t* left, uint8_t dc, const IntraPlaneRamp* ramp,         \
                                            uint32_t bound, uint32_t* out) {                                     \
        if (!src || !top || !left || !out) return PRIM_ERR_NULL_POINTER;                                         \
        if (bound == 0xFFFFFFFFu) Intra16x16SadsSse2<false>(src, step, top, left, dc, ramp, bound, out);         \
        else Intra16x16SadsSse2<true>(src, step, top, left, dc, ramp, bound, out);                               \
        return PRIM_OK;                                                                                          \
    }                                                                                                            \
    PrimStatus ComputeIntraChromaSads_##Slot(const uint8_t* src, int32_t step, const uint8_t* top,               \
                                             const uint8_t* left, const uint8_t* dc, const IntraPlaneRamp* ramp, \
                                             uint32_t* out) {                                                    \
        if (!src || !top || !left || !dc || !out) return PRIM_ERR_NULL_POINTER;                                  \
        IntraChromaSadsSse2(src, step, top, left, dc, ramp, out);                                                \
        return PRIM_OK;                                                                                          \
    }                                                                                                            \
    PrimStatus ComputeIntra4x4Sads_##Slot(const uint8_t* src, int32_t step, const uint8_t* candidates,           \
                                          uint32_t modes, uint32_t* out) {                                       \
        if (!src || !candidates || !out) return PRIM_ERR_NULL_POINTER;                                           \
        if (modes >> kIntra4x4Candidates) return PRIM_ERR_SIZE;                                                  \
        Intra4x4SadsSse2(src, step, candidates, modes, out);                                                     \
        return PRIM_OK;                                                                                          \
    }                                                                                                            \
    PrimStatus PredictIntra4x4Candidates_##Slot(const uint8_t* edges, uint32_t modes, uint8_t* dst) {          \
        if (!edges || !dst) return PRIM_ERR_NULL_POINTER;                                                        \
        if (modes >> kIntra4x4Candidates) return PRIM_ERR_SIZE;                                                  \
        Intra4x4CandidatesSse2<false>(edges, modes, dst, _mm_setzero_si128(), nullptr);                          \
        return PRIM_OK;                                                                                          \
    }                                                                                                            \
    PrimStatus PredictAndCostIntra4x4Candidates_##Slot(const uint8_t* edges, uint32_t modes, const uint8_t* src, \
                                                       int32_t step, uint8_t* dst, uint32_t* out) {          \
        if (!edges || !src || !dst || !out) return PRIM_ERR_NULL_POINTER;                                        \
        if (modes >> kIntra4x4Candidates) return PRIM_ERR_SIZE;                                                  \
        Intra4x4CandidatesSse2<true>(edges, modes, dst, Load4x4(src, step), out);                                \
        return PRIM_OK;                                                                                          \
    }                                                                                                            \
    PrimStatus PredictIntraPlane_##Slot(const IntraPlaneRamp* ramp, int32_t size, uint8_t* dst) {               \
        if (!ramp || !dst) return PRIM_ERR_NULL_POINTER;                                                         \
        if (size != 8 && size != 16) return PRIM_ERR_SIZE;                                                       \
        if (size == 16) PredictIntraPlaneSse2<16>(*ramp, dst);                                                   \
        else PredictIntraPlaneSse2<8>(*ramp, dst);                                                               \
        return PRIM_OK;                                                                                          \
    }                                                                                                            \
    PrimStatus ComputeIntra16x16Parameters_##Slot(const uint8_t* top, const uint8_t* column, int32_t pitch,     \
                                                  uint32_t sides, uint8_t* left, uint8_t* dc,                  \
                                                  IntraPlaneRamp* ramp) {                                      \
        if (!dc || !ramp || ((sides & kIntraSideTop) && !top) ||                                               \
            ((sides & kIntraSideLeft) && (!column || !left)))                                                  \
            return PRIM_ERR_NULL_POINTER;                                                                        \
        Intra16x16ParametersSse2(top, column, pitch, sides, left, dc, ramp);                                     \
        return PRIM_OK;                                                                                          \
    }                                                                                                            \
    PrimStatus ComputeIntra16x16Costs_##Slot(const uint8_t* src, int32_t pitch, uint32_t sides, uint32_t bound,  \
                                             uint8_t* left, uint8_t* dc, IntraPlaneRamp* ramp, uint32_t* out) {  \
        if (!src || !left || !dc || !ramp || !out) return PRIM_ERR_NULL_POINTER;                                 \
        Intra16x16CostsSse2(src, pitch, sides, bound, left, dc, ramp, out);                                      \
        return PRIM_OK;                                                                                          \
    }                                                                                                            \
    PrimStatus ComputeIntraChromaCosts_##Slot(const uint8_t* cb, const uint8_t* cr, int32_t pitch, uint32_t sides, \
                                              IntraChromaGathered* gathered, uint32_t* costs) {                \
        if (!cb || !cr || !gathered || !costs) return PRIM_ERR_NULL_POINTER;                                   \
        IntraChromaCostsSse2(cb, cr, pitch, sides, *gathered, costs);                                            \
        return PRIM_OK;                                                                                          \
    }                                                                                                            \
    PrimStatus PredictIntraChromaPlanes_##Slot(int32_t mode, const uint8_t* cbTop, const uint8_t* crTop,        \
                                               const IntraChromaGathered* gathered, uint8_t* dst) {             \
        const PrimStatus status = CheckPredictIntraChromaPlanes(mode, cbTop, crTop, gathered, dst);            \
        if (status != PRIM_OK) return status;                                                                    \
        PredictIntraChromaPlanesSse2(mode, cbTop, crTop, *gathered, dst);                                        \
        return PRIM_OK;                                                                                          \
    }                                                                                                            \
    PrimStatus ComputeIntraChromaParameters_##Slot(const uint8_t* top, const uint8_t* column, int32_t pitch,    \
                                                   uint32_t sides, uint8_t* left, uint8_t* dc,                 \
                                                   IntraPlaneRamp* ramp) {                                     \
        if ((sides & (kIntraSideTop | kIntraSideLeft)) != (kIntraSideTop | kIntraSideLeft))                    \
            return ComputeIntraChromaParameters_Generic(top, column, pitch, sides, left, dc, ramp);              \
        if (!dc || !ramp || !top || !column || !left) return PRIM_ERR_NULL_POINTER;                              \
        IntraChromaParametersSse2(top, column, pitch, sides, left, dc, ramp);                                    \
        return PRIM_OK;                                                                                          \
    }
