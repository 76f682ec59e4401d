#pragma once
// The luma and chroma kernels of the SSE2 and SSE3 slots, one code compiled
// into each slot's file: eight lines at a time in 16-bit lanes. The
// four-row chroma edge of field macroblock pairs uses the MMX kernel of
// every SIMD slot.
#include "block/deblock/Deblock.h"
#include "block/deblock/DeblockOpsSse2.h"  // before the filter templates, which find the lane operations by name
#include "block/deblock/DeblockChromaMmx.h"
#include "block/deblock/DeblockBytes.h"

namespace {

__m128i* const kLanes8 = nullptr;

// Filters one luma edge across eight lines held as the vectors l[0..7] (p3..q3).
inline bool FilterLuma8(__m128i l[8], int alpha, int beta, __m128i bs, __m128i tc0) {
    const StrengthMasks<__m128i> masks(bs);
    return AnyLane(FilterLumaLanes(l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7],
                                   Splat(kLanes8, static_cast<int16_t>(alpha)), Splat(kLanes8, static_cast<int16_t>(beta)),
                                   tc0, masks));
}

// Lanes 4i..4i + 3 take v[i]: the sixteen lines of an edge's four segments.
inline __m128i SegmentBytes(const uint8_t* v) {
    int32_t four;
    std::memcpy(&four, v, 4);
    const __m128i x = _mm_cvtsi32_si128(four);
    const __m128i pairs = _mm_unpacklo_epi8(x, x);
    return _mm_unpacklo_epi16(pairs, pairs);
}

// Bit e set where the four bS of edge e are all 0: one compare of the
// sixteen bS, in place of four tests.
inline int ZeroEdges(const uint8_t* bs) {
    const __m128i zero = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bs)), _mm_setzero_si128());
    return _mm_movemask_ps(_mm_castsi128_ps(zero));
}

// A byte in every lane, from a scalar product and one shuffle.
inline __m128i SplatByte(uint32_t v) { return _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(v * 0x01010101u)), 0); }

// alpha and beta of one edge in byte lanes, each less one; none when
// either is 0. Splatted from the two bytes, or loaded from the limits that
// hold them made; the strong filter's bound, (alpha >> 2) + 2 less one, too
// (strong points at it where made).
struct EdgeLanes {
    __m128i alphaLess1, betaLess1;
    int alpha;
    bool none;
    const uint8_t* strong = nullptr;
    EdgeLanes(int a, int b) : alpha(a), none(a == 0 || b == 0) {
        if (none) return;
        alphaLess1 = SplatByte(static_cast<uint32_t>(a - 1));
        betaLess1 = SplatByte(static_cast<uint32_t>(b - 1));
    }
    EdgeLanes(const DeblockStrengthLimits& l, int e)
        : alpha(l.alpha[e]), none(l.none[e]), strong(l.strongAlphaLess1[e]) {
        if (none) return;
        alphaLess1 = _mm_load_si128(reinterpret_cast<const __m128i*>(l.alphaLess1[e]));
        betaLess1 = _mm_load_si128(reinterpret_cast<const __m128i*>(l.betaLess1[e]));
    }
    __m128i StrongAlphaLess1() const {
        return strong ? _mm_load_si128(reinterpret_cast<const __m128i*>(strong))
                      : SplatByte(static_cast<uint32_t>((alpha >> 2) + 1));
    }
};

// alpha and beta of a direction's edges (e 0 the macroblock edge, 1 the
// inner ones): as the operations of one direction give them, their lanes
// splatted at each use; or the whole-macroblock operation's limits, made
// once for all the macroblocks that share them.
struct GivenThresholds {
    const uint8_t* alpha;
    const uint8_t* beta;
    EdgeLanes Lanes(int e) const { return EdgeLanes(alpha[e], beta[e]); }
};
struct MadeThresholds {
    const DeblockStrengthLimits& limits;
    EdgeLanes Lanes(int e) const { return EdgeLanes(limits, e); }
};

// One luma edge of sixteen lines in byte lanes, l[0..7] = p3..q3; false
// when no line passed (or t is none, which passes none). Without
// kMayBeStrong no bS is 4 or above: only l[2..5] may change, and only
// l[1..6] are read.
template <bool kMayBeStrong>
inline bool FilterLuma16(__m128i l[8], const EdgeLanes& t, const uint8_t* bs, const uint8_t* tc0) {
    if (t.none) return false;
    const __m128i small = kMayBeStrong ? t.StrongAlphaLess1() : t.alphaLess1;
    return AnyLane(FilterLumaBytes<kMayBeStrong>(l, t.alphaLess1, t.betaLess1, small, SegmentBytes(bs), SegmentBytes(tc0)));
}
inline bool FilterLuma16(__m128i l[8], const EdgeLanes& t, const uint8_t* bs, const uint8_t* tc0) {
    return AnyStrong4(bs) ? FilterLuma16<true>(l, t, bs, tc0) : FilterLuma16<false>(l, t, bs, tc0);
}
// An inner edge: where all four bS are 3 (intra macroblocks) the normal
// filter without the lanes of bS.
inline bool FilterLuma16Inner(__m128i l[8], const EdgeLanes& t, const uint8_t* bs, const uint8_t* tc0) {
    if (!AllThree4(bs)) return FilterLuma16(l, t, bs, tc0);
    if (t.none) return false;
    return AnyLane(FilterLumaNormalEveryLane(LaneRows<__m128i>{l}, t.alphaLess1, t.betaLess1, SegmentBytes(tc0)));
}
// Edge 0, where every segment is strong when the edge borders an intra
// macroblock: the strong filter alone then, without the lanes of bS.
inline bool FilterLuma16MacroblockEdge(__m128i l[8], const EdgeLanes& t, const uint8_t* bs, const uint8_t* tc0) {
    if (!AllStrong4(bs)) return FilterLuma16(l, t, bs, tc0);
    if (t.none) return false;
    return AnyLane(FilterLumaStrongRows(LaneRows<__m128i>{l}, t.alphaLess1, t.betaLess1, t.StrongAlphaLess1()));
}

// The rows around q0 of a horizontal edge, read again after Forget().
struct PictureRows {
    uint8_t* q;
    ptrdiff_t step;
    __m128i Get(int i) const { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + (i - 4) * step)); }
    void Put(int i, __m128i v) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(q + (i - 4) * step), v); }
    void Forget() const { std::atomic_signal_fence(std::memory_order_seq_cst); }
};
// The same on rows aligned to 16 bytes (as the encoder's pictures are):
// the filter's operations take them from memory as they are, without a
// load of their own.
struct AlignedPictureRows {
    uint8_t* q;
    ptrdiff_t step;
    __m128i Get(int i) const { return _mm_load_si128(reinterpret_cast<const __m128i*>(q + (i - 4) * step)); }
    void Put(int i, __m128i v) const { _mm_store_si128(reinterpret_cast<__m128i*>(q + (i - 4) * step), v); }
    void Forget() const { std::atomic_signal_fence(std::memory_order_seq_cst); }
};

// One horizontal luma edge (of lanes t, not none). kMacroblockEdge: edge 0,
// where every segment is strong when the edge borders an intra macroblock;
// it then skips the lanes of bS.
template <bool kMacroblockEdge, typename Rows>
[[gnu::always_inline]] inline void FilterLumaRowsEdge(const Rows& rows, const EdgeLanes& t, const uint8_t* bs,
                                                      const uint8_t* tc0) {
    if (kMacroblockEdge && AllStrong4(bs))
        FilterLumaStrongRows(rows, t.alphaLess1, t.betaLess1, t.StrongAlphaLess1());
    else if (!kMacroblockEdge && AllThree4(bs))
        FilterLumaNormalEveryLane(rows, t.alphaLess1, t.betaLess1, SegmentBytes(tc0));
    else if (AnyStrong4(bs))
        FilterLumaRows<true>(rows, t.alphaLess1, t.betaLess1, t.StrongAlphaLess1(), SegmentBytes(bs), SegmentBytes(tc0));
    else
        FilterLumaNormal(rows, t.alphaLess1, t.betaLess1, SegmentBytes(bs), SegmentBytes(tc0));
}

template <typename Rows, typename Thresholds>
[[gnu::always_inline]] inline void DeblockLumaHorizontalEdgesOn(uint8_t* srcDst, int32_t step, Thresholds limits,
                                                                const uint8_t* tc0, const uint8_t* bs) {
    // Edge 0 with its own alpha and beta (alpha or beta 0 passes no line),
    // then the inner edges, which share theirs: their lanes are made once.
    if (!AllZero4(bs)) {
        const EdgeLanes t = limits.Lanes(0);
        if (!t.none) FilterLumaRowsEdge<true>(Rows{srcDst, step}, t, bs, tc0);
    }
    if (AllZero4(bs + 4) && AllZero4(bs + 8) && AllZero4(bs + 12)) return;
    const EdgeLanes t = limits.Lanes(1);
    if (t.none) return;
    for (int e = 1; e < 4; ++e)
        if (!AllZero4(bs + 4 * e))
            FilterLumaRowsEdge<false>(Rows{srcDst + 4 * e * step, step}, t, bs + 4 * e, tc0 + 4 * e);
}

template <typename Thresholds>
[[gnu::always_inline, gnu::flatten]] inline void DeblockLumaHorizontalEdgesSse2(uint8_t* srcDst, int32_t step,
                                                                                 Thresholds limits, const uint8_t* tc0,
                                                                                 const uint8_t* bs) {
    if (((reinterpret_cast<uintptr_t>(srcDst) | static_cast<uintptr_t>(step)) & 15) == 0)
        DeblockLumaHorizontalEdgesOn<AlignedPictureRows>(srcDst, step, limits, tc0, bs);
    else
        DeblockLumaHorizontalEdgesOn<PictureRows>(srcDst, step, limits, tc0, bs);
}

// The vertical edges, each on columns 4e - 4..4e + 3 turned into sixteen
// lanes. An edge followed by a filtered one keeps its q side (columns
// 4e..4e + 3) as the next edge's p side, so only four new columns come in
// and only the finished p side goes out.
template <typename Thresholds>
[[gnu::always_inline]] inline void DeblockLumaVerticalEdgesSse2(uint8_t* srcDst, int32_t step, Thresholds limits,
                                                                const uint8_t* tc0, const uint8_t* bs) {
    __m128i l[8];
    // Read back once an edge: the compiler would otherwise keep all sixteen
    // row addresses across the loop, on the stack for want of registers.
    uint8_t* volatile hidden = srcDst;
    const int zeroEdges = ZeroEdges(bs);
    if (zeroEdges == 14) {
        // Edge 0 alone (as in most inter macroblocks): columns -4..3, of
        // which the normal filter changes only -2..1.
        LoadColumns16x8(hidden - 4, step, l);
        if (!FilterLuma16MacroblockEdge(l, limits.Lanes(0), bs, tc0)) return;
        if (AnyStrong4(bs)) StoreColumns16x8(hidden - 4, step, l);
        else StoreColumns16x4(hidden - 2, step, l + 2);
        return;
    }
    if (zeroEdges == 0) {
        // Every edge filtered (as in intra macroblocks): columns -4..11 come
        // in as two 16x8 blocks and 12..15 as one 16x4 block, fewer shuffles
        // a column than four-column pieces.
        __m128i c[20];
        LoadColumns16x8(hidden - 4, step, c);
        LoadColumns16x8(hidden + 4, step, c + 8);
        LoadColumns16x4(hidden + 12, step, c + 16);
        bool changed = FilterLuma16MacroblockEdge(c, limits.Lanes(0), bs, tc0);
        const EdgeLanes inner = limits.Lanes(1);  // shared by the inner edges
        for (int e = 1; e < 4; ++e) changed |= FilterLuma16Inner(c + 4 * e, inner, bs + 4 * e, tc0 + 4 * e);
        if (!changed) return;
        StoreColumns16x8(hidden - 4, step, c);
        StoreColumns16x8(hidden + 4, step, c + 8);
        StoreColumns16x4(hidden + 12, step, c + 16);
        return;
    }
    bool carried = false, carriedChanged = false;  // l[4..7] hold the last edge's q side, changed or not
    for (int e = 0; e < 4; ++e) {
        if (AllZero4(bs + 4 * e)) continue;
        uint8_t* p3 = hidden + 4 * e - 4;
        if (carried) {
            for (int i = 0; i < 4; ++i) l[i] = l[i + 4];
            LoadColumns16x4(p3 + 4, step, l + 4);
        } else {
            LoadColumns16x8(p3, step, l);
        }
        const bool changed = e ? FilterLuma16(l, limits.Lanes(1), bs + 4 * e, tc0 + 4 * e)
                               : FilterLuma16MacroblockEdge(l, limits.Lanes(0), bs, tc0);
        const bool pChanged = changed || carriedChanged;
        const bool next = e < 3 && !AllZero4(bs + 4 * e + 4);
        if (next) {
            if (pChanged) StoreColumns16x4(p3, step, l);
        } else if (changed) {
            // The normal filter alone changes only p1..q1.
            if (carriedChanged || AnyStrong4(bs + 4 * e)) StoreColumns16x8(p3, step, l);
            else StoreColumns16x4(p3 + 2, step, l + 2);
        } else if (pChanged) {
            StoreColumns16x4(p3, step, l);
        }
        carried = next;
        carriedChanged = next && changed;
    }
}

inline void DeblockChromaHorizontalEdgesSse2(uint8_t* srcDst, int32_t step, const uint8_t* alpha,
                                             const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {
    for (int e = 0; e < 2; ++e) {
        if (AllZero4(bs + 8 * e)) continue;
        int16_t strength[8], clip[8];
        for (int x = 0; x < 8; ++x) {
            strength[x] = bs[8 * e + x / 2];
            clip[x] = tc0[4 * e + x / 2];
        }
        uint8_t* q = srcDst + 4 * e * step;
        const __m128i p1 = Load8Bytes(q - 2 * step), q1 = Load8Bytes(q + step);
        __m128i p0 = Load8Bytes(q - step), q0 = Load8Bytes(q);
        const StrengthMasks<__m128i> masks(LoadLanes(kLanes8, strength));
        if (AnyLane(FilterChromaLanes(p1, p0, q0, q1, Splat(kLanes8, alpha[e]), Splat(kLanes8, beta[e]),
                                      LoadLanes(kLanes8, clip), masks))) {
            Store8Bytes(q - step, p0);
            Store8Bytes(q, q0);
        }
    }
}

// The chroma vertical edges eight rows at a time: each row's p1 p0 q0 q1
// become a lane of four vectors; rows pair on one bS and tC0. The new p0
// and q0 go back as one 16-bit word a row (unchanged in rows that did not
// pass).
inline void DeblockChromaVerticalEdgesSse2(uint8_t* srcDst, int32_t step, const uint8_t* alpha, const uint8_t* beta,
                                           const uint8_t* tc0, const uint8_t* bs) {
    const __m128i zero = _mm_setzero_si128();
    for (int e = 0; e < 2; ++e) {
        if (AllZero4(bs + 8 * e)) continue;
        uint8_t* q = srcDst + 4 * e;
        __m128i rows[8];
        for (int r = 0; r < 8; ++r) {
            int32_t w;
            std::memcpy(&w, q - 2 + r * step, 4);
            rows[r] = _mm_cvtsi32_si128(w);
        }
        const __m128i r01 = _mm_unpacklo_epi8(rows[0], rows[1]), r23 = _mm_unpacklo_epi8(rows[2], rows[3]);
        const __m128i r45 = _mm_unpacklo_epi8(rows[4], rows[5]), r67 = _mm_unpacklo_epi8(rows[6], rows[7]);
        const __m128i lo = _mm_unpacklo_epi16(r01, r23), hi = _mm_unpacklo_epi16(r45, r67);
        const __m128i p1p0 = _mm_unpacklo_epi32(lo, hi), q0q1 = _mm_unpackhi_epi32(lo, hi);
        const __m128i p1 = _mm_unpacklo_epi8(p1p0, zero), q1 = _mm_unpackhi_epi8(q0q1, zero);
        __m128i p0 = _mm_unpackhi_epi8(p1p0, zero), q0 = _mm_unpacklo_epi8(q0q1, zero);
        int32_t pairs[2];
        std::memcpy(&pairs[0], bs + 8 * e, 4);
        std::memcpy(&pairs[1], tc0 + 4 * e, 4);
        const __m128i strengths = _mm_unpacklo_epi8(_mm_cvtsi32_si128(pairs[0]), zero);
        const __m128i clips = _mm_unpacklo_epi8(_mm_cvtsi32_si128(pairs[1]), zero);
        const StrengthMasks<__m128i> masks(_mm_unpacklo_epi16(strengths, strengths));
        if (!AnyLane(FilterChromaLanes(p1, p0, q0, q1, Splat(kLanes8, alpha[e]), Splat(kLanes8, beta[e]),
                                       _mm_unpacklo_epi16(clips, clips), masks)))
            continue;
        const __m128i words = _mm_unpacklo_epi8(_mm_packus_epi16(p0, p0), _mm_packus_epi16(q0, q0));
        alignas(16) uint16_t out[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(out), words);
        for (int r = 0; r < 8; ++r) std::memcpy(q - 1 + r * step, &out[r], 2);
    }
}

// Chroma of both planes in byte lanes: lanes 0..7 Cb, 8..15 Cr, each line
// l taking v[l / 2] of four values.
inline __m128i ChromaPairBytes(const uint8_t* v) {
    int32_t four;
    std::memcpy(&four, v, 4);
    const __m128i x = _mm_cvtsi32_si128(four);
    const __m128i pairs = _mm_unpacklo_epi8(x, x);
    return _mm_unpacklo_epi64(pairs, pairs);
}

inline __m128i LoadPlanePair(const uint8_t* cb, const uint8_t* cr) {
    // Cr's half loaded in place (movhps), without a second register and an unpack.
    const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb)));
    return _mm_castps_si128(_mm_loadh_pi(low, reinterpret_cast<const __m64*>(cr)));
}

// One chroma edge of both planes; false when no line passed (or alpha or
// beta is 0, which passes none).
template <bool kMayBeStrong>
[[gnu::always_inline]] inline bool FilterChromaPair(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1,
                                                    const EdgeLanes& t, const uint8_t* bs, const uint8_t* tc0) {
    if (t.none) return false;
    return AnyLane(FilterChromaBytes<kMayBeStrong>(p1, p0, q0, q1, t.alphaLess1, t.betaLess1, ChromaPairBytes(bs),
                                                   ChromaPairBytes(tc0)));
}
// kMacroblockEdge: edge 0, where every segment is strong when the edge
// borders an intra macroblock (the inner edge never is; there all four bS
// are 3 in intra macroblocks).
template <bool kMacroblockEdge>
[[gnu::always_inline]] inline bool FilterChromaPairEdge(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1,
                                                        const EdgeLanes& t, const uint8_t* bs, const uint8_t* tc0) {
    if (kMacroblockEdge && AllStrong4(bs)) {
        if (t.none) return false;
        return AnyLane(FilterChromaStrongBytes(p1, p0, q0, q1, t.alphaLess1, t.betaLess1));
    }
    if (!kMacroblockEdge && AllThree4(bs)) {
        if (t.none) return false;
        return AnyLane(FilterChromaNormalEveryLane(p1, p0, q0, q1, t.alphaLess1, t.betaLess1, ChromaPairBytes(tc0)));
    }
    return AnyStrong4(bs) ? FilterChromaPair<true>(p1, p0, q0, q1, t, bs, tc0)
                          : FilterChromaPair<false>(p1, p0, q0, q1, t, bs, tc0);
}

template <typename Thresholds>
inline void DeblockChromaPairHorizontalEdgesSse2(uint8_t* cb, uint8_t* cr, int32_t step, Thresholds limits,
                                                 const uint8_t* tc0, const uint8_t* bs) {
    // Unrolled, so that each edge's offsets and limits are constants.
#pragma GCC unroll 2
    for (int e = 0; e < 2; ++e) {
        if (AllZero4(bs + 8 * e)) continue;
        const ptrdiff_t at = 4 * e * step;
        const __m128i p1 = LoadPlanePair(cb + at - 2 * step, cr + at - 2 * step);
        const __m128i q1 = LoadPlanePair(cb + at + step, cr + at + step);
        __m128i p0 = LoadPlanePair(cb + at - step, cr + at - step), q0 = LoadPlanePair(cb + at, cr + at);
        if (!(e ? FilterChromaPairEdge<false>(p1, p0, q0, q1, limits.Lanes(1), bs + 8, tc0 + 4)
                : FilterChromaPairEdge<true>(p1, p0, q0, q1, limits.Lanes(0), bs, tc0)))
            continue;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + at - step), p0);
        StoreHigh8Bytes(cr + at - step, p0);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + at), q0);
        StoreHigh8Bytes(cr + at, q0);
    }
}

// The vertical edges: the eight rows of Cb, then of Cr, become the lanes of
// p1 p0 q0 q1; the new p0 and q0 go back as one 16-bit word a row
// (unchanged in rows that did not pass). When edge 0 is filtered, one
// 8-byte load a row covers both edges (columns -2..5): they share no
// sample that either changes.
template <typename Thresholds>
[[gnu::always_inline]] inline void DeblockChromaPairVerticalEdgesSse2(uint8_t* cb, uint8_t* cr, int32_t step,
                                                                      Thresholds limits, const uint8_t* tc0,
                                                                      const uint8_t* bs) {
    if (!AllZero4(bs) && AllZero4(bs + 8)) {  // edge 0 alone: columns -2..1
        __m128i c[4];
        LoadColumns16x4(cb - 2, cr - 2, step, c);
        if (FilterChromaPairEdge<true>(c[0], c[1], c[2], c[3], limits.Lanes(0), bs, tc0))
            StoreColumns16x4(cb - 2, cr - 2, step, c);
        return;
    }
    if (!AllZero4(bs)) {
        __m128i c[8];
        LoadColumns16x8(cb - 2, cr - 2, step, c);
        bool changed = FilterChromaPairEdge<true>(c[0], c[1], c[2], c[3], limits.Lanes(0), bs, tc0);
        if (!AllZero4(bs + 8))
            changed |= FilterChromaPairEdge<false>(c[4], c[5], c[6], c[7], limits.Lanes(1), bs + 8, tc0 + 4);
        if (changed) StoreColumns16x8(cb - 2, cr - 2, step, c);
        return;
    }
    for (int e = 1; e < 2; ++e) {
        if (AllZero4(bs + 8 * e)) continue;
        uint8_t* const planes[2] = {cb + 4 * e - 2, cr + 4 * e - 2};
        __m128i a[8], b[4];
        for (int k = 0; k < 8; ++k) {  // word j: rows 2k, 2k + 1 (of lanes 0..15) of column j
            int32_t w[2];
            for (int i = 0; i < 2; ++i) {
                const int line = 2 * k + i;
                std::memcpy(&w[i], planes[line >> 3] + (line & 7) * step, 4);
            }
            a[k] = _mm_unpacklo_epi8(_mm_cvtsi32_si128(w[0]), _mm_cvtsi32_si128(w[1]));
        }
        for (int m = 0; m < 4; ++m) b[m] = _mm_unpacklo_epi16(a[2 * m], a[2 * m + 1]);  // dword j: rows 4m..4m + 3
        const __m128i lo0 = _mm_unpacklo_epi32(b[0], b[1]), hi0 = _mm_unpackhi_epi32(b[0], b[1]);  // rows 0..7
        const __m128i lo1 = _mm_unpacklo_epi32(b[2], b[3]), hi1 = _mm_unpackhi_epi32(b[2], b[3]);  // rows 8..15
        const __m128i p1 = _mm_unpacklo_epi64(lo0, lo1), q1 = _mm_unpackhi_epi64(hi0, hi1);
        __m128i p0 = _mm_unpackhi_epi64(lo0, lo1), q0 = _mm_unpacklo_epi64(hi0, hi1);
        if (!FilterChromaPairEdge<false>(p1, p0, q0, q1, limits.Lanes(e), bs + 8 * e, tc0 + 4 * e)) continue;
        alignas(16) uint16_t out[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(p0, q0));
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(p0, q0));
        for (int line = 0; line < 16; ++line) std::memcpy(planes[line >> 3] + (line & 7) * step + 1, &out[line], 2);
    }
}

// Eight rows of one vertical edge, row pairs sharing bS and tC0; the
// transposed samples are kept in the caller's work area.
inline void DeblockLumaVerticalEdge8RowsSse2(uint8_t* srcDst, uint8_t* work, int32_t step, const uint8_t* bs,
                                             uint32_t alpha, uint32_t alphaSmall, uint32_t beta, const uint8_t* tc0) {
    (void)alphaSmall;  // the strong-filter test derives it from alpha in the lanes
    __m128i* l = reinterpret_cast<__m128i*>(work);
    LoadColumns8x8(srcDst - 4, step, l);
    int16_t strength[8], clip[8];
    for (int r = 0; r < 8; ++r) {
        strength[r] = bs[r >> 1];
        clip[r] = tc0[r >> 1];
    }
    if (FilterLuma8(l, static_cast<int16_t>(alpha & 0xffff), static_cast<int16_t>(beta & 0xffff),
                    LoadLanes(kLanes8, strength), LoadLanes(kLanes8, clip)))
        StoreColumns8x8(srcDst - 4, step, l);
}

// tC0 lanes from bS lanes: three compares, and selects from the tables of
// luma and of chroma (segments 0..3 and 8..11 side by side).
struct SegmentClipsSse2 {
    static __m128i Select(const __m128i is[3], const DeblockStrengthLimits& l) {
        const __m128i* const t = reinterpret_cast<const __m128i*>(l.tc0);
        return _mm_or_si128(_mm_or_si128(_mm_and_si128(is[0], t[0]), _mm_and_si128(is[1], t[1])),
                            _mm_and_si128(is[2], t[2]));
    }
    static void Make(const uint8_t* bs, const DeblockStrengthLimits& luma, const DeblockStrengthLimits* chroma,
                     uint8_t lumaTc0[16], uint8_t chromaTc0[8]) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bs));
        const __m128i is[3] = {_mm_cmpeq_epi8(b, _mm_set1_epi8(1)), _mm_cmpeq_epi8(b, _mm_set1_epi8(2)),
                               _mm_cmpeq_epi8(b, _mm_set1_epi8(3))};
        _mm_store_si128(reinterpret_cast<__m128i*>(lumaTc0), Select(is, luma));
        if (chroma)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(chromaTc0), _mm_shuffle_epi32(Select(is, *chroma), 0x08));
    }
};

// The same where every tC0 is that of bS 3: its rows as they are.
struct StrengthThreeClipsSse2 {
    static void Make(const uint8_t*, const DeblockStrengthLimits& luma, const DeblockStrengthLimits* chroma,
                     uint8_t lumaTc0[16], uint8_t chromaTc0[8]) {
        _mm_store_si128(reinterpret_cast<__m128i*>(lumaTc0), _mm_load_si128(reinterpret_cast<const __m128i*>(luma.tc0[2])));
        if (chroma)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(chromaTc0),
                             _mm_shuffle_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(chroma->tc0[2])), 0x08));
    }
};

// The kernels above as the operation of one macroblock takes them, with the
// lanes of its limits.
struct DeblockLumaEdgesV {
    void operator()(uint8_t* s, int32_t st, const DeblockStrengthLimits& l, const uint8_t* t, const uint8_t* bs) const {
        DeblockLumaVerticalEdgesSse2(s, st, MadeThresholds{l}, t, bs);
    }
};
struct DeblockLumaEdgesH {
    void operator()(uint8_t* s, int32_t st, const DeblockStrengthLimits& l, const uint8_t* t, const uint8_t* bs) const {
        DeblockLumaHorizontalEdgesSse2(s, st, MadeThresholds{l}, t, bs);
    }
};
struct DeblockChromaPairV {
    void operator()(uint8_t* cb, uint8_t* cr, int32_t st, const DeblockStrengthLimits& l, const uint8_t* t,
                    const uint8_t* bs) const {
        DeblockChromaPairVerticalEdgesSse2(cb, cr, st, MadeThresholds{l}, t, bs);
    }
};
struct DeblockChromaPairH {
    void operator()(uint8_t* cb, uint8_t* cr, int32_t st, const DeblockStrengthLimits& l, const uint8_t* t,
                    const uint8_t* bs) const {
        DeblockChromaPairHorizontalEdgesSse2(cb, cr, st, MadeThresholds{l}, t, bs);
    }
};

}  // namespace

#define DEFINE_DEBLOCK_SSE2_SLOT(Slot)                                                                             \
    [[gnu::flatten]] PrimStatus DeblockMbEdges_##Slot(uint8_t* luma, int32_t lumaStep, uint8_t* cb, uint8_t* cr, \
                                                      int32_t chromaStep, const DeblockMbLimits* edges) {          \
        if (const PrimStatus s = CheckDeblockMbEdges(luma, lumaStep, cb, cr, chromaStep, edges)) return s;         \
        /* one copy of the filters, whichever way the tC0 are made */                                            \
        alignas(16) uint8_t lumaClips[2][16], chromaClips[2][8];                                                   \
        if (edges->withoutBs1Or2 | edges->clipsAlike)                                                              \
            MakeMbClips<StrengthThreeClipsSse2>(cb, *edges, lumaClips, chromaClips);                               \
        else                                                                                                       \
            MakeMbClips<SegmentClipsSse2>(cb, *edges, lumaClips, chromaClips);                                     \
        FilterMbEdgesWith(luma, lumaStep, cb, cr, chromaStep, *edges, lumaClips, chromaClips, DeblockLumaEdgesV{},  \
                          DeblockLumaEdgesH{}, DeblockChromaPairV{}, DeblockChromaPairH{});                        \
        return PRIM_OK;                                                                                            \
    }                                                                                                              \
    void DeblockLumaVerticalEdgesKernel_##Slot(uint8_t* srcDst, int32_t step, const uint8_t* alpha,                \
                                               const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {       \
        DeblockLumaVerticalEdgesSse2(srcDst, step, GivenThresholds{alpha, beta}, tc0, bs);                         \
    }                                                                                                              \
    void DeblockLumaHorizontalEdgesKernel_##Slot(uint8_t* srcDst, int32_t step, const uint8_t* alpha,              \
                                                 const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {     \
        DeblockLumaHorizontalEdgesSse2(srcDst, step, GivenThresholds{alpha, beta}, tc0, bs);                       \
    }                                                                                                              \
    [[gnu::flatten]] PrimStatus DeblockLumaVerticalEdges_##Slot(uint8_t* srcDst, int32_t srcDstStep,              \
                                                                const uint8_t* alpha, const uint8_t* beta,         \
                                                                const uint8_t* tc0, const uint8_t* bs) {           \
        if (const PrimStatus s = CheckDeblockEdges(srcDst, srcDstStep, alpha, beta, tc0, bs)) return s;            \
        DeblockLumaVerticalEdgesSse2(srcDst, srcDstStep, GivenThresholds{alpha, beta}, tc0, bs);                   \
        return PRIM_OK;                                                                                            \
    }                                                                                                              \
    [[gnu::flatten]] PrimStatus DeblockLumaHorizontalEdges_##Slot(uint8_t* srcDst, int32_t srcDstStep,            \
                                                                  const uint8_t* alpha, const uint8_t* beta,       \
                                                                  const uint8_t* tc0, const uint8_t* bs) {         \
        if (const PrimStatus s = CheckDeblockEdges(srcDst, srcDstStep, alpha, beta, tc0, bs)) return s;            \
        DeblockLumaHorizontalEdgesSse2(srcDst, srcDstStep, GivenThresholds{alpha, beta}, tc0, bs);                 \
        return PRIM_OK;                                                                                            \
    }                                                                                                              \
    PrimStatus DeblockChromaVerticalEdges_##Slot(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,        \
                                                 const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {     \
        if (const PrimStatus s = CheckDeblockEdges(srcDst, srcDstStep, alpha, beta, tc0, bs)) return s;            \
        DeblockChromaVerticalEdgesSse2(srcDst, srcDstStep, alpha, beta, tc0, bs);                                  \
        return PRIM_OK;                                                                                            \
    }                                                                                                              \
    PrimStatus DeblockChromaHorizontalEdges_##Slot(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,      \
                                                   const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {   \
        if (const PrimStatus s = CheckDeblockEdges(srcDst, srcDstStep, alpha, beta, tc0, bs)) return s;            \
        DeblockChromaHorizontalEdgesSse2(srcDst, srcDstStep, alpha, beta, tc0, bs);                                \
        return PRIM_OK;                                                                                            \
    }                                                                                                              \
    [[gnu::flatten]] PrimStatus DeblockChromaPairVerticalEdges_##Slot(uint8_t* cb, uint8_t* cr, int32_t srcDstStep, \
                                                     const uint8_t* alpha, const uint8_t* beta, const uint8_t* tc0, \
                                                     const uint8_t* bs) {                                           \
        if (const PrimStatus s = CheckDeblockPair(cb, cr, srcDstStep, alpha, beta, tc0, bs)) return s;             \
        DeblockChromaPairVerticalEdgesSse2(cb, cr, srcDstStep, GivenThresholds{alpha, beta}, tc0, bs);              \
        return PRIM_OK;                                                                                            \
    }                                                                                                              \
    PrimStatus DeblockChromaPairHorizontalEdges_##Slot(uint8_t* cb, uint8_t* cr, int32_t srcDstStep,               \
                                                       const uint8_t* alpha, const uint8_t* beta,                  \
                                                       const uint8_t* tc0, const uint8_t* bs) {                    \
        if (const PrimStatus s = CheckDeblockPair(cb, cr, srcDstStep, alpha, beta, tc0, bs)) return s;             \
        DeblockChromaPairHorizontalEdgesSse2(cb, cr, srcDstStep, GivenThresholds{alpha, beta}, tc0, bs);            \
        return PRIM_OK;                                                                                            \
    }                                                                                                              \
    void DeblockLumaVerticalEdge8RowsKernel_##Slot(uint8_t* srcDst, uint8_t* work, int32_t step, const uint8_t* bs, \
                                                   uint32_t alpha, uint32_t alphaSmall, uint32_t beta,             \
                                                   const uint8_t* tc0) {                                           \
        DeblockLumaVerticalEdge8RowsSse2(srcDst, work, step, bs, alpha, alphaSmall, beta, tc0);                    \
    }                                                                                                              \
    void DeblockChromaVerticalEdge4RowsKernel_##Slot(uint8_t* srcDst, int32_t step, uint32_t alpha, uint32_t beta, \
                                                     const uint8_t* tc0, const uint8_t* bs) {                      \
        DeblockChromaVerticalEdge4RowsMmx(srcDst, step, alpha, beta, tc0, bs);                                     \
    }                                                                                                              \
    PrimStatus DeblockLumaVerticalEdge8Rows_##Slot(uint8_t* srcDst, int32_t srcDstStep, uint32_t alpha,            \
                                                   uint32_t beta, const uint8_t* tc0, const uint8_t* bs) {         \
        if (!srcDst || !tc0 || !bs) return PRIM_ERR_NULL_POINTER;                                                  \
        if (alpha == 0 || AllZero4(bs)) return PRIM_OK;                                                            \
        alignas(16) uint8_t work[352];                                                                             \
        const auto pair = [](uint32_t v) { return (v & 0xffff) * 65536u + (v & 0xffff); };                        \
        DeblockLumaVerticalEdge8RowsKernel_##Slot(srcDst, work, srcDstStep, bs, pair(alpha),                       \
                                                  pair((alpha >> 2) + 2), pair(beta), tc0);                        \
        return PRIM_OK;                                                                                            \
    }                                                                                                              \
    PrimStatus DeblockChromaVerticalEdge4Rows_##Slot(uint8_t* srcDst, int32_t srcDstStep, uint32_t alpha,          \
                                                     uint32_t beta, const uint8_t* tc0, const uint8_t* bs) {       \
        if (!srcDst || !tc0 || !bs) return PRIM_ERR_NULL_POINTER;                                                  \
        if (alpha == 0 || AllZero4(bs)) return PRIM_OK;                                                            \
        if (bs[0] == bs[1] && bs[0] == bs[2] && bs[0] == bs[3])                                                    \
            DeblockChromaVerticalEdge4RowsKernel_##Slot(srcDst, srcDstStep, alpha, beta, tc0, bs);                 \
        else                                                                                                       \
            DeblockChromaVerticalEdge4RowsPlain(srcDst, srcDstStep, alpha, beta, tc0, bs);                         \
        return PRIM_OK;                                                                                            \
    }
