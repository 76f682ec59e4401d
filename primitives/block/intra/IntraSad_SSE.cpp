// SSE slot of the intra SADs: 8-byte halves on MMX registers with psadbw;
// ends with _mm_empty().
//
// The file is built without SSE2, headers included (integer code only):
// with it, the compiler moves MMX values through xmm registers and the
// stack.
#pragma GCC push_options
#pragma GCC target("no-sse2")

#include "block/intra/IntraSad.h"

#include "block/intra/IntraChromaParametersPlain.h"
#include "block/residual/Residual.h"

#include <cstddef>
#include <cstring>
#include <mmintrin.h>
#include <xmmintrin.h>

namespace {

inline __m64 Load8(const uint8_t* p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}

// Four 16-bit ramp lanes start + b x, x = first .. first + 3.
inline __m64 RampLanes(const IntraPlaneRamp& r, int first) {
    const __m64 x = _mm_setr_pi16(0, 1, 2, 3);
    const __m64 base = _mm_set1_pi16(static_cast<int16_t>(r.start + r.b * first));
    return _mm_add_pi16(base, _mm_mullo_pi16(_mm_set1_pi16(r.b), x));
}

inline __m64 RampRow(__m64 a, __m64 b) { return _mm_packs_pu16(_mm_srai_pi16(a, 5), _mm_srai_pi16(b, 5)); }

inline __m64 Sad(__m64 acc, __m64 a, __m64 b) { return _mm_add_pi32(acc, _mm_sad_pu8(a, b)); }

// The ramp's SAD in a pass of its own, so that the registers suffice;
// after each 4 rows it stops once past bound. The lanes are named values,
// not an array: an array of them stays on the stack.
template <int Size>
uint32_t RampSad(const uint8_t* src, int32_t step, const IntraPlaneRamp& ramp, uint32_t bound) {
    __m64 sum = _mm_setzero_si64();
    const __m64 c = _mm_set1_pi16(ramp.c);
    __m64 l0 = RampLanes(ramp, 0), l1 = RampLanes(ramp, 4);
    __m64 l2 = Size == 16 ? RampLanes(ramp, 8) : l0, l3 = Size == 16 ? RampLanes(ramp, 12) : l1;
    for (int group = 0; group < Size / 4; ++group) {
#pragma GCC unroll 4
        for (int y = 0; y < 4; ++y, src += step) {
            sum = Sad(sum, Load8(src), RampRow(l0, l1));
            l0 = _mm_add_pi16(l0, c);
            l1 = _mm_add_pi16(l1, c);
            if (Size == 16) {
                sum = Sad(sum, Load8(src + 8), RampRow(l2, l3));
                l2 = _mm_add_pi16(l2, c);
                l3 = _mm_add_pi16(l3, c);
            }
        }
        if (group < Size / 4 - 1 && bound != 0xFFFFFFFFu && static_cast<uint32_t>(_mm_cvtsi64_si32(sum)) > bound)
            break;
    }
    return static_cast<uint32_t>(_mm_cvtsi64_si32(sum));
}

inline uint32_t Gap(int32_t a, int32_t b) { return static_cast<uint32_t>(a > b ? a - b : b - a); }

// Whether the vertical, horizontal and DC candidates are surely past bound:
// a candidate's SAD is at least the sum, over the four 8x8 quarters, of the
// difference between the source's sum and the candidate's there.
bool RowColumnDcSurelyAbove(const uint8_t* src, int32_t step, __m64 t0, __m64 t1, const uint8_t* left, uint8_t dc,
                            uint32_t bound) {
    const __m64 zero = _mm_setzero_si64();
    __m64 sums[4] = {zero, zero, zero, zero};
    const uint8_t* row = src;
    for (int half = 0; half < 2; ++half) {
#pragma GCC unroll 8
        for (int y = 0; y < 8; ++y, row += step) {
            sums[2 * half] = Sad(sums[2 * half], Load8(row), zero);
            sums[2 * half + 1] = Sad(sums[2 * half + 1], Load8(row + 8), zero);
        }
    }
    int32_t q[4];
    for (int i = 0; i < 4; ++i) q[i] = _mm_cvtsi64_si32(sums[i]);
    const int32_t d = 64 * dc;
    if (Gap(q[0], d) + Gap(q[1], d) + Gap(q[2], d) + Gap(q[3], d) <= bound) return false;
    const int32_t v0 = 8 * _mm_cvtsi64_si32(_mm_sad_pu8(t0, zero)), v1 = 8 * _mm_cvtsi64_si32(_mm_sad_pu8(t1, zero));
    if (Gap(q[0], v0) + Gap(q[1], v1) + Gap(q[2], v0) + Gap(q[3], v1) <= bound) return false;
    const int32_t h0 = 8 * _mm_cvtsi64_si32(_mm_sad_pu8(Load8(left), zero));
    const int32_t h1 = 8 * _mm_cvtsi64_si32(_mm_sad_pu8(Load8(left + 8), zero));
    return Gap(q[0], h0) + Gap(q[1], h0) + Gap(q[2], h1) + Gap(q[3], h1) > bound;
}

// Bounded: when the quarter sums already show the vertical, horizontal and
// DC candidates past bound, only the ramp is costed. The ramp is costed only
// as far as it could still come out below the other three.
template <bool Bounded>
void Intra16x16Sads(const uint8_t* src, int32_t step, const uint8_t* top, const uint8_t* left, uint8_t dc,
                    const IntraPlaneRamp* ramp, uint32_t bound, uint32_t* out) {
    const __m64 t0 = Load8(top), t1 = Load8(top + 8);
    if (Bounded && RowColumnDcSurelyAbove(src, step, t0, t1, left, dc, bound)) {
        out[0] = out[1] = out[2] = bound + 1;
        out[3] = ramp ? RampSad<16>(src, step, *ramp, bound) : 0xFFFFFFFFu;
        return;
    }
    const __m64 d = _mm_set1_pi8(static_cast<char>(dc));
    __m64 sv = _mm_setzero_si64(), sh = sv, sd = sv;
    auto total = [](__m64 v) { return static_cast<uint32_t>(_mm_cvtsi64_si32(v)); };
    const uint8_t* row = src;
    for (int group = 0; group < 4; ++group) {
        // The group's four left samples doubled to 16-bit lanes: one shuffle
        // of them gives a row's horizontal candidate.
        int32_t four;
        std::memcpy(&four, left + 4 * group, 4);
        const __m64 l = _mm_cvtsi32_si64(four);
        const __m64 pairs = _mm_unpacklo_pi8(l, l);
        auto addRow = [&](__m64 h) {
            const __m64 s0 = Load8(row), s1 = Load8(row + 8);
            sv = Sad(Sad(sv, s0, t0), s1, t1);
            sd = Sad(Sad(sd, s0, d), s1, d);
            sh = Sad(Sad(sh, s0, h), s1, h);
            row += step;
        };
        addRow(_mm_shuffle_pi16(pairs, _MM_SHUFFLE(0, 0, 0, 0)));
        addRow(_mm_shuffle_pi16(pairs, _MM_SHUFFLE(1, 1, 1, 1)));
        addRow(_mm_shuffle_pi16(pairs, _MM_SHUFFLE(2, 2, 2, 2)));
        addRow(_mm_shuffle_pi16(pairs, _MM_SHUFFLE(3, 3, 3, 3)));
        if (Bounded && group < 3 && total(sv) > bound && total(sh) > bound && total(sd) > bound) break;
    }
    out[0] = total(sv);
    out[1] = total(sh);
    out[2] = total(sd);
    out[3] = ramp ? RampSad<16>(src, step, *ramp, RampBound(bound, out)) : 0xFFFFFFFFu;
}

[[gnu::always_inline]] inline void IntraChromaSads(const uint8_t* src, int32_t step, const uint8_t* top,
                                                   const uint8_t* left, const uint8_t* dc, const IntraPlaneRamp* ramp,
                                                   uint32_t* out) {
    const __m64 t = Load8(top);
    const __m64 dUpper = _mm_unpacklo_pi32(_mm_set1_pi8(static_cast<char>(dc[0])), _mm_set1_pi8(static_cast<char>(dc[1])));
    const __m64 dLower = _mm_unpacklo_pi32(_mm_set1_pi8(static_cast<char>(dc[2])), _mm_set1_pi8(static_cast<char>(dc[3])));
    __m64 sv = _mm_setzero_si64(), sh = sv, sd = sv;
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) {
        const __m64 s = Load8(src + static_cast<ptrdiff_t>(y) * step);
        sv = Sad(sv, s, t);
        sd = Sad(sd, s, y < 4 ? dUpper : dLower);
        sh = Sad(sh, s, _mm_set1_pi8(static_cast<char>(left[y])));
    }
    out[0] = static_cast<uint32_t>(_mm_cvtsi64_si32(sv));
    out[1] = static_cast<uint32_t>(_mm_cvtsi64_si32(sh));
    out[2] = static_cast<uint32_t>(_mm_cvtsi64_si32(sd));
    out[3] = ramp ? RampSad<8>(src, step, *ramp, 0xFFFFFFFFu) : 0xFFFFFFFFu;
}

// The 16x16 SADs without the entry's checks, inline in it and in
// ComputeIntra16x16Costs_SSE.
[[gnu::always_inline]] inline void Intra16x16SadsMmx(const uint8_t* src, int32_t step, const uint8_t* top,
                                                     const uint8_t* left, uint8_t dc, const IntraPlaneRamp* ramp,
                                                     uint32_t bound, uint32_t* out) {
    if (bound == 0xFFFFFFFFu) Intra16x16Sads<false>(src, step, top, left, dc, ramp, bound, out);
    else Intra16x16Sads<true>(src, step, top, left, dc, ramp, bound, out);
    _mm_empty();
}

}  // namespace

PrimStatus ComputeIntra16x16Sads_SSE(const uint8_t* src, int32_t step, const uint8_t* top, const uint8_t* left,
                                     uint8_t dc, const IntraPlaneRamp* ramp, uint32_t bound, uint32_t* out) {
    if (!src || !top || !left || !out) return PRIM_ERR_NULL_POINTER;
    Intra16x16SadsMmx(src, step, top, left, dc, ramp, bound, out);
    return PRIM_OK;
}

namespace {

// The chroma SADs without the entry's checks, inline in it and in
// ComputeIntraChromaCosts_SSE.
[[gnu::always_inline]] inline void IntraChromaSadsMmx(const uint8_t* src, int32_t step, const uint8_t* top,
                                                      const uint8_t* left, const uint8_t* dc,
                                                      const IntraPlaneRamp* ramp, uint32_t* out) {
    IntraChromaSads(src, step, top, left, dc, ramp, out);
    _mm_empty();
}

}  // namespace

PrimStatus ComputeIntraChromaSads_SSE(const uint8_t* src, int32_t step, const uint8_t* top, const uint8_t* left,
                                      const uint8_t* dc, const IntraPlaneRamp* ramp, uint32_t* out) {
    if (!src || !top || !left || !dc || !out) return PRIM_ERR_NULL_POINTER;
    IntraChromaSadsMmx(src, step, top, left, dc, ramp, out);
    return PRIM_OK;
}

namespace {

// A plane's parameters as IntraChromaParametersPlain gives them. With the
// row above and the column left (the common case) the column goes out in
// two 4-byte stores, the sides' halves are summed by psadbw and h and v
// weighed by pmaddwd; else the plain code.
[[gnu::always_inline]] inline void IntraChromaParametersMmx(const uint8_t* top, const uint8_t* column, int32_t pitch,
                                                            uint32_t sides, uint8_t* left, uint8_t* dc,
                                                            IntraPlaneRamp* ramp) {
    if ((sides & (kIntraSideTop | kIntraSideLeft)) != (kIntraSideTop | kIntraSideLeft)) {
        IntraChromaParametersPlain(top, column, pitch, sides, left, dc, ramp);
        return;
    }
    auto four = [pitch](const uint8_t* c) {  // four samples of the column, the first in the low byte
        return static_cast<uint32_t>(c[0]) | static_cast<uint32_t>(c[pitch]) << 8 |
               static_cast<uint32_t>(c[2 * pitch]) << 16 | static_cast<uint32_t>(c[3 * pitch]) << 24;
    };
    const uint32_t upper = four(column), lower = four(column + 4 * static_cast<ptrdiff_t>(pitch));
    std::memcpy(left, &upper, 4);
    std::memcpy(left + 4, &lower, 4);
    const __m64 zero = _mm_setzero_si64();
    const __m64 t = Load8(top);
    auto sum = [zero](__m64 x) { return _mm_cvtsi64_si32(_mm_sad_pu8(x, zero)); };
    const int32_t above0 = sum(_mm_unpacklo_pi32(t, zero)), above1 = sum(_mm_srli_si64(t, 32));
    const int32_t beside0 = sum(_mm_cvtsi32_si64(static_cast<int>(upper)));
    const int32_t beside1 = sum(_mm_cvtsi32_si64(static_cast<int>(lower)));
    const uint32_t dcs = static_cast<uint32_t>((above0 + beside0 + 4) >> 3) |
                         static_cast<uint32_t>((above1 + 2) >> 2) << 8 |
                         static_cast<uint32_t>((beside1 + 2) >> 2) << 16 |
                         static_cast<uint32_t>((above1 + beside1 + 4) >> 3) << 24;
    std::memcpy(dc, &dcs, 4);
    if (!(sides & kIntraSideCorner)) {
        *ramp = {0, 0, 0};
        return;
    }
    // h: -4 corner - 3 t0 - 2 t1 - t2 + t4 + 2 t5 + 3 t6 + 4 t7; v likewise
    // over the corner and the column. Dwords (h's two halves) then (v's).
    const __m64 below = _mm_setr_pi16(-4, -3, -2, -1), beyond = _mm_setr_pi16(1, 2, 3, 4);
    const __m64 cornerThenLeft = _mm_cvtsi32_si64(static_cast<int>(top[-1] | upper << 8));
    const __m64 hParts = _mm_add_pi32(_mm_madd_pi16(_mm_unpacklo_pi8(Load8(top - 1), zero), below),
                                      _mm_madd_pi16(_mm_unpackhi_pi8(t, zero), beyond));
    const __m64 vParts = _mm_add_pi32(_mm_madd_pi16(_mm_unpacklo_pi8(cornerThenLeft, zero), below),
                                      _mm_madd_pi16(_mm_unpacklo_pi8(_mm_cvtsi32_si64(static_cast<int>(lower)), zero),
                                                    beyond));
    const __m64 hv = _mm_add_pi32(_mm_unpacklo_pi32(hParts, vParts), _mm_unpackhi_pi32(hParts, vParts));
    const int32_t h = _mm_cvtsi64_si32(hv), v = _mm_cvtsi64_si32(_mm_srli_si64(hv, 32));
    const int32_t b = (34 * h + 32) >> 6, c = (34 * v + 32) >> 6, a = 16 * (left[7] + top[7]);
    *ramp = {static_cast<int16_t>(a - 3 * b - 3 * c + 16), static_cast<int16_t>(b), static_cast<int16_t>(c)};
}

}  // namespace

// The SADs leave the MMX state empty.
PrimStatus ComputeIntraChromaCosts_SSE(const uint8_t* cb, const uint8_t* cr, int32_t pitch, uint32_t sides,
                                       IntraChromaGathered* gathered, uint32_t* costs) {
    if (!cb || !cr || !gathered || !costs) return PRIM_ERR_NULL_POINTER;
    ComposeIntraChromaCosts(IntraChromaParametersMmx, IntraChromaSadsMmx, cb, cr, pitch, sides, *gathered, costs);
    return PRIM_OK;
}

// Each row in one 8-byte store from an MMX register.
PrimStatus PredictIntraChromaPlanes_SSE(int32_t mode, const uint8_t* cbTop, const uint8_t* crTop,
                                        const IntraChromaGathered* gathered, uint8_t* dst) {
    const PrimStatus status = CheckPredictIntraChromaPlanes(mode, cbTop, crTop, gathered, dst);
    if (status != PRIM_OK) return status;
    for (int plane = 0; plane < 2; ++plane, dst += 128) {
        if (mode == 3) {
            PredictIntraPlane_SSE(&gathered->ramp[plane], 8, dst);
            continue;
        }
        const uint8_t* dc = gathered->dc[plane];
        const __m64 upper = _mm_unpacklo_pi32(_mm_set1_pi8(static_cast<char>(dc[0])), _mm_set1_pi8(static_cast<char>(dc[1])));
        const __m64 lower = _mm_unpacklo_pi32(_mm_set1_pi8(static_cast<char>(dc[2])), _mm_set1_pi8(static_cast<char>(dc[3])));
        const __m64 top = mode == 2 ? Load8(plane ? crTop : cbTop) : upper;
#pragma GCC unroll 8
        for (int y = 0; y < 8; ++y) {
            const __m64 row = mode == 0 ? (y < 4 ? upper : lower)
                              : mode == 1 ? _mm_set1_pi8(static_cast<char>(gathered->left[plane][y]))
                                          : top;
            std::memcpy(dst + 16 * y, &row, 8);
        }
    }
    _mm_empty();
    return PRIM_OK;
}

PrimStatus ComputeIntra4x4Sads_SSE(const uint8_t* src, int32_t step, const uint8_t* candidates, uint32_t modes,
                                   uint32_t* out) {
    if (!src || !candidates || !out) return PRIM_ERR_NULL_POINTER;
    if (modes >> kIntra4x4Candidates) return PRIM_ERR_SIZE;
    // The source rows in two registers, rows 0 and 1, then 2 and 3.
    uint32_t rows[4];
    for (int y = 0; y < 4; ++y) std::memcpy(&rows[y], src + static_cast<ptrdiff_t>(y) * step, 4);
    const __m64 upper = _mm_setr_pi32(static_cast<int>(rows[0]), static_cast<int>(rows[1]));
    const __m64 lower = _mm_setr_pi32(static_cast<int>(rows[2]), static_cast<int>(rows[3]));
    for (uint32_t m = 0; m < kIntra4x4Candidates; ++m) {
        if (!(modes >> m & 1)) continue;
        const uint8_t* block = candidates + 16 * m;
        const __m64 sad = _mm_add_pi32(_mm_sad_pu8(upper, Load8(block)), _mm_sad_pu8(lower, Load8(block + 8)));
        out[m] = static_cast<uint32_t>(_mm_cvtsi64_si32(sad));
    }
    _mm_empty();
    return PRIM_OK;
}

namespace {

// Four bytes a 32-bit word: each byte's (a + b + 1) >> 1 and
// (a + 2 b + c + 2) >> 2, the latter as the rounded-up mean of b and the
// rounded-down mean of a and c (exact: the halves lost to the rounding down
// never carry the result across an integer).
inline uint32_t Load4(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
inline void Store4(uint8_t* p, uint32_t w) { std::memcpy(p, &w, sizeof w); }
inline uint32_t MeanUp4(uint32_t a, uint32_t b) { return (a | b) - (((a ^ b) >> 1) & 0x7F7F7F7Fu); }
inline uint32_t MeanDown4(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }
inline uint32_t ThreeTap4(uint32_t a, uint32_t b, uint32_t c) { return MeanUp4(MeanDown4(a, c), b); }

// 4x4 candidates as the SSE2 slots make them, in plain code (MMX has no
// 16-byte shifts): every row of every mode is 4 bytes of a run, the edge line
// (the column left bottom up, the corner, the row above and above right, its
// last sample repeated), its 2-tap and 3-tap filtered forms, or, for the
// horizontal-up mode, the column top down (its last sample repeated)
// filtered likewise; the filters once per run instead of once per sample of
// each mode, four samples a word.
void Intra4x4CandidatesFromRuns(const uint8_t* e, uint32_t modes, uint8_t* dst) {
    // f2[i] from line[i] and line[i + 1], f3[i] centred on line[i + 1]; the
    // modes read f2 up to 9 and f3 up to 11.
    uint8_t line[14], f2[12], f3[12];
    Store4(line, __builtin_bswap32(Load4(e + 9)));
    std::memcpy(line + 4, e, 9);
    line[13] = e[8];
    for (int i = 0; i < 12; i += 4) {
        const uint32_t a = Load4(line + i), b = Load4(line + i + 1), c = Load4(line + i + 2);
        Store4(f2 + i, MeanUp4(a, b));
        Store4(f3 + i, ThreeTap4(a, b, c));
    }
    auto row = [](uint8_t* to, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        to[0] = a;
        to[1] = b;
        to[2] = c;
        to[3] = d;
    };
    auto from = [](uint8_t* to, const uint8_t* run) { std::memcpy(to, run, 4); };
    if (modes & 0x001)
        for (int y = 0; y < 4; ++y) from(dst + 4 * y, line + 5);
    if (modes & 0x002)
        for (int y = 0; y < 4; ++y) Store4(dst + 16 + 4 * y, e[9 + y] * 0x01010101u);
    if (modes & 0x004) {
        const uint32_t sum = e[1] + e[2] + e[3] + e[4] + e[9] + e[10] + e[11] + e[12] + 4u;
        for (int y = 0; y < 4; ++y) Store4(dst + 32 + 4 * y, (sum >> 3) * 0x01010101u);
    }
    if (modes & 0x008)
        for (int y = 0; y < 4; ++y) from(dst + 48 + 4 * y, f3 + 5 + y);
    if (modes & 0x010)
        for (int y = 0; y < 4; ++y) from(dst + 64 + 4 * y, f3 + 3 - y);
    if (modes & 0x020) {
        uint8_t* to = dst + 80;
        from(to, f2 + 4);
        from(to + 4, f3 + 3);
        row(to + 8, f3[2], f2[4], f2[5], f2[6]);
        row(to + 12, f3[1], f3[3], f3[4], f3[5]);
    }
    if (modes & 0x040) {
        uint8_t* to = dst + 96;
        row(to, f2[3], f3[3], f3[4], f3[5]);
        row(to + 4, f2[2], f3[2], f2[3], f3[3]);
        row(to + 8, f2[1], f3[1], f2[2], f3[2]);
        row(to + 12, f2[0], f3[0], f2[1], f3[1]);
    }
    if (modes & 0x080) {
        uint8_t* to = dst + 112;
        from(to, f2 + 5);
        from(to + 4, f3 + 5);
        from(to + 8, f2 + 6);
        from(to + 12, f3 + 6);
    }
    if (modes & 0x100) {
        // The column's f2 and f3 interleaved, its last sample repeated.
        const uint32_t c0 = Load4(e + 9), last = c0 >> 24;
        const uint32_t c1 = c0 >> 8 | last << 24, c2 = c0 >> 16 | last * 0x01010000u;
        const uint32_t two = MeanUp4(c0, c1), three = ThreeTap4(c0, c1, c2);
        // Bytes 0 and 1 of a word to bytes 0 and 2.
        const auto spread = [](uint32_t x) { return (x & 0xFFu) | (x & 0xFF00u) << 8; };
        uint8_t up[12];
        Store4(up, spread(two) | spread(three) << 8);
        Store4(up + 4, spread(two >> 16) | spread(three >> 16) << 8);
        Store4(up + 8, last * 0x01010101u);
        for (int y = 0; y < 4; ++y) from(dst + 128 + 4 * y, up + 2 * y);
    }
}

}  // namespace

PrimStatus PredictIntra4x4Candidates_SSE(const uint8_t* edges, uint32_t modes, uint8_t* dst) {
    if (!edges || !dst) return PRIM_ERR_NULL_POINTER;
    if (modes >> kIntra4x4Candidates) return PRIM_ERR_SIZE;
    Intra4x4CandidatesFromRuns(edges, modes, dst);
    return PRIM_OK;
}

// The candidates from the runs above, their SADs this slot's.
PrimStatus PredictAndCostIntra4x4Candidates_SSE(const uint8_t* edges, uint32_t modes, const uint8_t* src,
                                                int32_t step, uint8_t* dst, uint32_t* out) {
    if (!edges || !src || !dst || !out) return PRIM_ERR_NULL_POINTER;
    if (modes >> kIntra4x4Candidates) return PRIM_ERR_SIZE;
    Intra4x4CandidatesFromRuns(edges, modes, dst);
    return ComputeIntra4x4Sads_SSE(src, step, dst, modes, out);
}

namespace {

// A row an 8-byte store from the lanes; the size known and the lanes named
// values, so that they stay in registers (an array of them stays on the
// stack) and no row asks which size it is.
template <int Size>
void PredictIntraPlaneMmx(const IntraPlaneRamp& ramp, uint8_t* dst) {
    const __m64 c = _mm_set1_pi16(ramp.c);
    __m64 l0 = RampLanes(ramp, 0), l1 = RampLanes(ramp, 4);
    __m64 l2 = Size == 16 ? RampLanes(ramp, 8) : l0, l3 = Size == 16 ? RampLanes(ramp, 12) : l1;
#pragma GCC unroll 16
    for (int y = 0; y < Size; ++y, dst += 16) {
        const __m64 left = RampRow(l0, l1);
        std::memcpy(dst, &left, 8);
        l0 = _mm_add_pi16(l0, c);
        l1 = _mm_add_pi16(l1, c);
        if (Size == 16) {
            const __m64 right = RampRow(l2, l3);
            std::memcpy(dst + 8, &right, 8);
            l2 = _mm_add_pi16(l2, c);
            l3 = _mm_add_pi16(l3, c);
        }
    }
}

}  // namespace

PrimStatus PredictIntraPlane_SSE(const IntraPlaneRamp* ramp, int32_t size, uint8_t* dst) {
    if (!ramp || !dst) return PRIM_ERR_NULL_POINTER;
    if (size != 8 && size != 16) return PRIM_ERR_SIZE;
    if (size == 16) PredictIntraPlaneMmx<16>(*ramp, dst);
    else PredictIntraPlaneMmx<8>(*ramp, dst);
    _mm_empty();
    return PRIM_OK;
}

namespace {

// Eight column samples, y = 0..7 at column[y * pitch], in one register: each
// with the three bytes after it by movd, then interleaved down to the first
// byte of each.
inline __m64 GatherColumn8(const uint8_t* column, int32_t pitch) {
    auto four = [&](int y) {
        int32_t v;
        std::memcpy(&v, column + static_cast<ptrdiff_t>(y) * pitch, 4);
        return _mm_cvtsi32_si64(v);
    };
    const __m64 upper = _mm_unpacklo_pi16(_mm_unpacklo_pi8(four(0), four(1)), _mm_unpacklo_pi8(four(2), four(3)));
    const __m64 lower = _mm_unpacklo_pi16(_mm_unpacklo_pi8(four(4), four(5)), _mm_unpacklo_pi8(four(6), four(7)));
    return _mm_unpacklo_pi32(upper, lower);
}

// The 16x16 parameters without the entry's checks, inline in it and in
// ComputeIntra16x16Costs_SSE.
[[gnu::always_inline]] inline void Intra16x16ParametersMmx(const uint8_t* top, const uint8_t* column, int32_t pitch,
                                                           uint32_t sides, uint8_t* left, uint8_t* dc,
                                                           IntraPlaneRamp* ramp) {
    const bool hasTop = (sides & kIntraSideTop) != 0, hasLeft = (sides & kIntraSideLeft) != 0;
    const __m64 zero = _mm_setzero_si64();
    __m64 l0 = zero, l1 = zero;
    if (hasLeft) {
        l0 = GatherColumn8(column, pitch);
        l1 = GatherColumn8(column + 8 * static_cast<ptrdiff_t>(pitch), pitch);
        std::memcpy(left, &l0, 8);
        std::memcpy(left + 8, &l1, 8);
    }
    auto sum16 = [&](__m64 a, __m64 b) { return _mm_add_pi32(_mm_sad_pu8(a, zero), _mm_sad_pu8(b, zero)); };
    if (!hasTop || !hasLeft || !(sides & kIntraSideCorner)) {
        __m64 sum = zero;
        if (hasTop) sum = sum16(Load8(top), Load8(top + 8));
        if (hasLeft) sum = _mm_add_pi32(sum, sum16(l0, l1));
        const int32_t s = _mm_cvtsi64_si32(sum);
        _mm_empty();
        *dc = static_cast<uint8_t>(hasTop && hasLeft ? (s + 16) >> 5 : hasTop || hasLeft ? (2 * s + 16) >> 5 : 128);
        *ramp = {0, 0, 0};
        return;
    }
    const int32_t s = _mm_cvtsi64_si32(_mm_add_pi32(sum16(Load8(top), Load8(top + 8)), sum16(l0, l1)));
    // As the SSE2 slots: the corner and the first seven samples weigh -8..-1,
    // the last eight 1..8, four words a pmaddwd.
    const __m64 down0 = _mm_setr_pi16(-8, -7, -6, -5), down1 = _mm_setr_pi16(-4, -3, -2, -1);
    const __m64 up0 = _mm_setr_pi16(1, 2, 3, 4), up1 = _mm_setr_pi16(5, 6, 7, 8);
    auto weigh = [&](__m64 first, __m64 last) {
        const __m64 d = _mm_add_pi32(_mm_madd_pi16(_mm_unpacklo_pi8(first, zero), down0),
                                     _mm_madd_pi16(_mm_unpackhi_pi8(first, zero), down1));
        const __m64 u = _mm_add_pi32(_mm_madd_pi16(_mm_unpacklo_pi8(last, zero), up0),
                                     _mm_madd_pi16(_mm_unpackhi_pi8(last, zero), up1));
        return _mm_add_pi32(d, u);
    };
    const __m64 h = weigh(Load8(top - 1), Load8(top + 8));
    const __m64 cornerThenLeft = _mm_or_si64(_mm_slli_si64(l0, 8), _mm_cvtsi32_si64(top[-1]));
    const __m64 v = weigh(cornerThenLeft, l1);
    // (h0 + h1, v0 + v1).
    const __m64 hv = _mm_add_pi32(_mm_unpacklo_pi32(h, v), _mm_unpackhi_pi32(h, v));
    const int32_t b = (5 * _mm_cvtsi64_si32(hv) + 32) >> 6;
    const int32_t c = (5 * _mm_cvtsi64_si32(_mm_srli_si64(hv, 32)) + 32) >> 6;
    _mm_empty();
    *dc = static_cast<uint8_t>((s + 16) >> 5);
    const int32_t a = 16 * (column[15 * static_cast<ptrdiff_t>(pitch)] + top[15]);
    *ramp = {static_cast<int16_t>(a - 7 * b - 7 * c + 16), static_cast<int16_t>(b), static_cast<int16_t>(c)};
}

}  // namespace

PrimStatus ComputeIntra16x16Parameters_SSE(const uint8_t* top, const uint8_t* column, int32_t pitch, uint32_t sides,
                                           uint8_t* left, uint8_t* dc, IntraPlaneRamp* ramp) {
    const bool hasTop = (sides & kIntraSideTop) != 0, hasLeft = (sides & kIntraSideLeft) != 0;
    if (!dc || !ramp || (hasTop && !top) || (hasLeft && (!column || !left))) return PRIM_ERR_NULL_POINTER;
    Intra16x16ParametersMmx(top, column, pitch, sides, left, dc, ramp);
    return PRIM_OK;
}

// The parameters and SADs of this slot, composed.
PrimStatus ComputeIntra16x16Costs_SSE(const uint8_t* src, int32_t pitch, uint32_t sides, uint32_t bound,
                                      uint8_t* left, uint8_t* dc, IntraPlaneRamp* ramp, uint32_t* out) {
    if (!src || !left || !dc || !ramp || !out) return PRIM_ERR_NULL_POINTER;
    ComposeIntra16x16Costs(Intra16x16ParametersMmx, Intra16x16SadsMmx, src, pitch, sides, bound, left, dc, ramp, out);
    return PRIM_OK;
}

// This slot's two steps, one after the other.
PrimStatus PredictAndCostIntraChromaPlanes_SSE(int32_t mode, const IntraChromaGathered* gathered,
                                               const uint8_t* cb, const uint8_t* cr, int32_t pitch, uint8_t* dst,
                                               uint16_t* sads, int16_t* sums) {
    const PrimStatus status = CheckPredictAndCostIntraChromaPlanes(mode, gathered, cb, cr, dst, sads, sums);
    if (status != PRIM_OK) return status;
    PredictIntraChromaPlanes_SSE(mode, cb - pitch, cr - pitch, gathered, dst);
    return ComputeChromaResidualSads_SSE(cb, cr, pitch, dst, 16, sads, sums);
}

// The 16x16 prediction of PredictAndCostIntra16x16, each row
// one 16-byte move through a float register (this slot has the moves, not
// the integer lanes; without them each row would take four 4-byte moves).
namespace {
void PredictIntra16x16RowsSse(int32_t mode, const uint8_t* top, const IntraLumaGathered& g, uint8_t* dst) {
    if (mode == 3) {
        PredictIntraPlane_SSE(&g.ramp, 16, dst);
        return;
    }
    auto splat = [](uint8_t v) {
        const uint32_t four = v * 0x01010101u;
        float f;
        std::memcpy(&f, &four, sizeof f);
        return _mm_set1_ps(f);
    };
    float* rows = reinterpret_cast<float*>(dst);
    if (mode == 1) {
#pragma GCC unroll 16
        for (int y = 0; y < 16; ++y) _mm_storeu_ps(rows + 4 * y, splat(g.left[y]));
        return;
    }
    const __m128 same = mode == 0 ? _mm_loadu_ps(reinterpret_cast<const float*>(top)) : splat(g.dc);
#pragma GCC unroll 16
    for (int y = 0; y < 16; ++y) _mm_storeu_ps(rows + 4 * y, same);
}
}  // namespace

PrimStatus PredictAndCostIntra16x16_SSE(int32_t mode, const IntraLumaGathered* gathered, const uint8_t* src,
                                        int32_t pitch, uint8_t* dst, uint16_t* sads, int16_t* sums) {
    const PrimStatus status = CheckPredictAndCostIntra16x16(mode, gathered, src, dst, sads, sums);
    if (status != PRIM_OK) return status;
    PredictIntra16x16RowsSse(mode, src - pitch, *gathered, dst);
    return ComputeResidualSads_SSE(src, pitch, dst, 16, 4, sads, sums);
}

#pragma GCC pop_options
