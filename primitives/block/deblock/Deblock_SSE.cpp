// SSE slot: MMX registers; luma eight lines at a time in byte lanes, chroma
// four in 16-bit lanes. Vertical luma edges go through a transposed work
// block and the horizontal kernel.
// The product's flags allow SSE2 everywhere, and with them the compiler
// moves the 8-byte lanes through SSE2 registers and back; the slot's own
// instructions alone keep them in MMX registers.
#pragma GCC target("no-sse2")
#include "block/deblock/Deblock.h"
#include "block/deblock/DeblockChromaMmx.h"
#include "block/deblock/DeblockBytes.h"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace {

// Lanes 0..3 take v[0], lanes 4..7 v[1]: eight lines of two segments.
inline __m64 SegmentBytes(const uint8_t* v) {
    const __m64 x = _mm_cvtsi32_si64(v[0] | (v[1] << 8));
    const __m64 pairs = _mm_unpacklo_pi8(x, x);
    return _mm_unpacklo_pi16(pairs, pairs);
}

// Eight columns of the rows around q0 of a horizontal edge, read again
// after Forget().
struct PictureRows {
    uint8_t* q;
    ptrdiff_t step;
    __m64 Get(int i) const {
        __m64 v;
        std::memcpy(&v, q + (i - 4) * step, 8);
        return v;
    }
    void Put(int i, __m64 v) const { std::memcpy(q + (i - 4) * step, &v, 8); }
    void Forget() const { std::atomic_signal_fence(std::memory_order_seq_cst); }
};

// alpha and beta of one edge in byte lanes, each less one, and the strong
// filter's bound (alpha >> 2) + 2 less one; none when alpha or beta is 0
// (which passes no line). Splatted from the two bytes the operations of one
// direction take, or the lanes that the whole-macroblock operation's limits
// hold made.
struct EdgeLanesMmx {
    __m64 alphaLess1, betaLess1, strongAlphaLess1;
    bool none;
};
struct GivenThresholds {
    const uint8_t* alpha;
    const uint8_t* beta;
    EdgeLanesMmx Lanes(int e) const {
        const int a = alpha[e], b = beta[e];
        if (a == 0 || b == 0) return {_mm_setzero_si64(), _mm_setzero_si64(), _mm_setzero_si64(), true};
        __m64* const tag = nullptr;
        return {SplatU8(tag, static_cast<uint8_t>(a - 1)), SplatU8(tag, static_cast<uint8_t>(b - 1)),
                SplatU8(tag, static_cast<uint8_t>((a >> 2) + 1)), false};
    }
};
struct MadeThresholds {
    const DeblockStrengthLimits& limits;
    EdgeLanesMmx Lanes(int e) const {
        EdgeLanesMmx t;
        t.none = limits.alpha[e] == 0 || limits.beta[e] == 0;
        std::memcpy(&t.alphaLess1, limits.alphaLess1[e], 8);
        std::memcpy(&t.betaLess1, limits.betaLess1[e], 8);
        std::memcpy(&t.strongAlphaLess1, limits.strongAlphaLess1[e], 8);
        return t;
    }
};

}  // namespace

namespace {

// Columns 0..7 of one horizontal luma edge (bs and tc0 of its two
// segments); alpha, beta and the strong filter's alpha test given less one.
// kMacroblockEdge: edge 0, where both segments are strong when the edge
// borders an intra macroblock; it then skips the lanes of bS.
template <bool kMacroblockEdge>
[[gnu::always_inline]] inline void FilterLumaHalfMmx(uint8_t* q, ptrdiff_t step, __m64 aLess1, __m64 bLess1,
                                                     __m64 smallLess1, const uint8_t* bs, const uint8_t* tc0) {
    const int both = bs[0] | bs[1];
    if (!both) return;
    if (kMacroblockEdge && bs[0] > 3 && bs[1] > 3) {
        FilterLumaStrongRows(PictureRows{q, step}, aLess1, bLess1, smallLess1);
        return;
    }
    uint16_t pair;
    std::memcpy(&pair, bs, 2);
    if (!kMacroblockEdge && pair == 0x0303u) {  // inner edges of intra macroblocks: every line has bS 3
        FilterLumaNormalEveryLane(PictureRows{q, step}, aLess1, bLess1, SegmentBytes(tc0));
        return;
    }
    const __m64 strengths = SegmentBytes(bs), clips = SegmentBytes(tc0);
    if (both > 3)
        FilterLumaRows<true>(PictureRows{q, step}, aLess1, bLess1, smallLess1, strengths, clips);
    else
        FilterLumaNormal(PictureRows{q, step}, aLess1, bLess1, strengths, clips);
}

// Both halves of the edges from..to - 1, which share lanes t;
// kMacroblockEdge when from is 0.
template <bool kMacroblockEdge>
[[gnu::always_inline]] inline void FilterLumaEdgesMmx(uint8_t* srcDst, ptrdiff_t step, const EdgeLanesMmx& t,
                                                      const uint8_t* tc0, const uint8_t* bs, int from, int to) {
    if (t.none) return;
    for (int e = from; e < to; ++e) {
        if (AllZero4(bs + 4 * e)) continue;
        for (int h = 0; h < 2; ++h)  // columns 0..7, then 8..15
            FilterLumaHalfMmx<kMacroblockEdge>(srcDst + 4 * e * step + 8 * h, step, t.alphaLess1, t.betaLess1,
                                               t.strongAlphaLess1, bs + 4 * e + 2 * h, tc0 + 4 * e + 2 * h);
    }
}

// Edge 0 with its own alpha and beta, then the inner edges, which share
// theirs: their lanes are taken once.
template <typename Thresholds>
[[gnu::always_inline]] inline void DeblockLumaHorizontalEdgesMmx(uint8_t* srcDst, int32_t step, Thresholds limits,
                                                                 const uint8_t* tc0, const uint8_t* bs) {
    if (!AllZero4(bs)) FilterLumaEdgesMmx<true>(srcDst, step, limits.Lanes(0), tc0, bs, 0, 1);
    if (!AllZero4(bs + 4) || !AllZero4(bs + 8) || !AllZero4(bs + 12))
        FilterLumaEdgesMmx<false>(srcDst, step, limits.Lanes(1), tc0, bs, 1, 4);
}

}  // namespace

PrimStatus DeblockLumaHorizontalEdgesKernel_SSE(uint8_t* srcDst, int32_t step, const uint8_t* alpha,
                                                const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {
    DeblockLumaHorizontalEdgesMmx(srcDst, step, GivenThresholds{alpha, beta}, tc0, bs);
    _mm_empty();
    return PRIM_OK;
}

PrimStatus DeblockLumaHorizontalEdges_SSE(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,
                                          const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {
    if (const PrimStatus s = CheckDeblockEdges(srcDst, srcDstStep, alpha, beta, tc0, bs)) return s;
    return DeblockLumaHorizontalEdgesKernel_SSE(srcDst, srcDstStep, alpha, beta, tc0, bs);
}

namespace {

// An 8x8 byte block from eight rows srcStep apart to eight rows dstStep
// apart, transposed.
inline void TransposeBytes8x8Mmx(const uint8_t* src, ptrdiff_t srcStep, uint8_t* dst, ptrdiff_t dstStep) {
    __m64 r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) std::memcpy(&r[i], src + i * srcStep, 8);
    __m64 a[8], b[8];
#pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm_unpacklo_pi8(r[2 * i], r[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_pi8(r[2 * i], r[2 * i + 1]);
    }
#pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {  // rows 0..3, then rows 4..7
        b[4 * h] = _mm_unpacklo_pi16(a[4 * h], a[4 * h + 2]);
        b[4 * h + 1] = _mm_unpackhi_pi16(a[4 * h], a[4 * h + 2]);
        b[4 * h + 2] = _mm_unpacklo_pi16(a[4 * h + 1], a[4 * h + 3]);
        b[4 * h + 3] = _mm_unpackhi_pi16(a[4 * h + 1], a[4 * h + 3]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        const __m64 even = _mm_unpacklo_pi32(b[i], b[i + 4]), odd = _mm_unpackhi_pi32(b[i], b[i + 4]);
        std::memcpy(dst + 2 * i * dstStep, &even, 8);
        std::memcpy(dst + (2 * i + 1) * dstStep, &odd, 8);
    }
}

// The 8-column blocks that hold the columns the filtered edges read:
// edge e reads the four-column groups e and e + 1 (columns 4e - 4..4e + 3),
// and bit k of the result stands for the block of groups k and k + 1
// (columns 4k - 4..4k + 3). The lowest group still needed starts the next
// block; group 4 can only end one (blocks 2 and 3 then overlap, and their
// common columns go out twice with the same samples).
constexpr uint32_t BlocksOfEdges(uint32_t edges) {
    uint32_t groups = 0, blocks = 0;
    for (int e = 0; e < 4; ++e)
        if ((edges >> e) & 1) groups |= 3u << e;
    while (groups) {
        const int g = __builtin_ctz(groups), k = g < 3 ? g : 3;
        blocks |= 1u << k;
        groups &= ~(3u << k);
    }
    return blocks;
}
struct EdgeBlocks {
    uint8_t of[16];
    constexpr EdgeBlocks() : of() {
        for (uint32_t edges = 0; edges < 16; ++edges) of[edges] = static_cast<uint8_t>(BlocksOfEdges(edges));
    }
};
constexpr EdgeBlocks kEdgeBlocks;
// The filtered edges from two compares of the sixteen bS: byte 4e of the
// mask is set where edge e has none.
inline uint32_t TransposeBlocks(const uint8_t* bs) {
    __m64 low, high;
    std::memcpy(&low, bs, 8);
    std::memcpy(&high, bs + 8, 8);
    const __m64 zero = _mm_setzero_si64();
    const uint32_t z = static_cast<uint32_t>(_mm_movemask_pi8(_mm_cmpeq_pi32(low, zero)) |
                                             _mm_movemask_pi8(_mm_cmpeq_pi32(high, zero)) << 8);
    const uint32_t zeroEdges = (z & 1) | ((z >> 3) & 2) | ((z >> 6) & 4) | ((z >> 9) & 8);
    return kEdgeBlocks.of[~zeroEdges & 15];
}

}  // namespace

// The columns of the given blocks of the 16 rows become rows of the work
// block (work row 4 + c for column c) and back.
void TransposeLumaEdgesIn_SSE(const uint8_t* src, int32_t step, uint8_t (*work)[16], uint32_t blocks) {
    for (; blocks; blocks &= blocks - 1) {
        const int left = 4 * __builtin_ctz(blocks) - 4;
        for (int g = 0; g < 2; ++g)
            TransposeBytes8x8Mmx(src + 8 * g * step + left, step, &work[left + 4][8 * g], 16);
    }
    _mm_empty();
}
void TransposeLumaEdgesOut_SSE(uint8_t* dst, int32_t step, const uint8_t (*work)[16], uint32_t blocks) {
    for (; blocks; blocks &= blocks - 1) {
        const int left = 4 * __builtin_ctz(blocks) - 4;
        for (int g = 0; g < 2; ++g)
            TransposeBytes8x8Mmx(&work[left + 4][8 * g], 16, dst + 8 * g * step + left, step);
    }
    _mm_empty();
}

namespace {

template <typename Thresholds>
inline void DeblockLumaVerticalEdgesMmx(uint8_t* srcDst, int32_t step, Thresholds limits, const uint8_t* tc0,
                                        const uint8_t* bs) {
    const uint32_t blocks = TransposeBlocks(bs);
    if (!blocks) return;
    alignas(16) uint8_t work[20][16];
    TransposeLumaEdgesIn_SSE(srcDst, step, work, blocks);
    DeblockLumaHorizontalEdgesMmx(work[4], 16, limits, tc0, bs);
    TransposeLumaEdgesOut_SSE(srcDst, step, work, blocks);
}

}  // namespace

PrimStatus DeblockLumaVerticalEdges_SSE(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,
                                        const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {
    if (const PrimStatus s = CheckDeblockEdges(srcDst, srcDstStep, alpha, beta, tc0, bs)) return s;
    DeblockLumaVerticalEdgesMmx(srcDst, srcDstStep, GivenThresholds{alpha, beta}, tc0, bs);
    return PRIM_OK;
}

PrimStatus DeblockChromaVerticalEdges_SSE(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,
                                          const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {
    if (const PrimStatus s = CheckDeblockEdges(srcDst, srcDstStep, alpha, beta, tc0, bs)) return s;
    DeblockChromaVerticalEdgesMmx(srcDst, srcDstStep, alpha, beta, tc0, bs);
    return PRIM_OK;
}

PrimStatus DeblockChromaHorizontalEdges_SSE(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,
                                            const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {
    if (const PrimStatus s = CheckDeblockEdges(srcDst, srcDstStep, alpha, beta, tc0, bs)) return s;
    __m64* const tag = nullptr;
    for (int e = 0; e < 2; ++e) {
        if (AllZero4(bs + 8 * e)) continue;
        for (int g = 0; g < 2; ++g) {  // four columns, two segments
            int16_t strength[4], clip[4];
            for (int x = 0; x < 4; ++x) {
                strength[x] = bs[8 * e + (4 * g + x) / 2];
                clip[x] = tc0[4 * e + (4 * g + x) / 2];
            }
            if (!(strength[0] | strength[3])) continue;
            uint8_t* q = srcDst + 4 * e * srcDstStep + 4 * g;
            const __m64 p1 = Load4Bytes(q - 2 * srcDstStep), q1 = Load4Bytes(q + srcDstStep);
            __m64 p0 = Load4Bytes(q - srcDstStep), q0 = Load4Bytes(q);
            const StrengthMasks<__m64> masks(LoadLanes(tag, strength));
            if (AnyLane(FilterChromaLanes(p1, p0, q0, q1, Splat(tag, alpha[e]), Splat(tag, beta[e]),
                                          LoadLanes(tag, clip), masks))) {
                Store4Bytes(q - srcDstStep, p0);
                Store4Bytes(q, q0);
            }
        }
    }
    _mm_empty();
    return PRIM_OK;
}

PrimStatus DeblockLumaVerticalEdge8Rows_SSE(uint8_t* srcDst, int32_t srcDstStep, uint32_t alpha, uint32_t beta,
                                            const uint8_t* tc0, const uint8_t* bs) {
    if (!srcDst || !tc0 || !bs) return PRIM_ERR_NULL_POINTER;
    if (alpha == 0 || AllZero4(bs)) return PRIM_OK;
    DeblockLumaVerticalEdge8RowsPlain(srcDst, srcDstStep, alpha, beta, tc0, bs);
    return PRIM_OK;
}

PrimStatus DeblockChromaVerticalEdge4Rows_SSE(uint8_t* srcDst, int32_t srcDstStep, uint32_t alpha, uint32_t beta,
                                              const uint8_t* tc0, const uint8_t* bs) {
    if (!srcDst || !tc0 || !bs) return PRIM_ERR_NULL_POINTER;
    if (alpha == 0 || AllZero4(bs)) return PRIM_OK;
    DeblockChromaVerticalEdge4RowsPlain(srcDst, srcDstStep, alpha, beta, tc0, bs);
    return PRIM_OK;
}

namespace {

// Eight chroma lines of one plane, line l taking v[l / 2].
inline __m64 ChromaLineBytes(const uint8_t* v) {
    int32_t four;
    std::memcpy(&four, v, 4);
    const __m64 x = _mm_cvtsi32_si64(four);
    return _mm_unpacklo_pi8(x, x);
}

template <bool kMayBeStrong>
[[gnu::always_inline]] inline bool FilterChroma8(__m64 p1, __m64& p0, __m64& q0, __m64 q1, const EdgeLanesMmx& t,
                                                 const uint8_t* bs, const uint8_t* tc0) {
    return AnyLane(FilterChromaBytes<kMayBeStrong>(p1, p0, q0, q1, t.alphaLess1, t.betaLess1, ChromaLineBytes(bs),
                                                   ChromaLineBytes(tc0)));
}
// kMacroblockEdge: edge 0, where every segment is strong when the edge
// borders an intra macroblock (the inner edge never is; there all four bS
// are 3 in intra macroblocks).
template <bool kMacroblockEdge>
[[gnu::always_inline]] inline bool FilterChroma8Edge(__m64 p1, __m64& p0, __m64& q0, __m64 q1, const EdgeLanesMmx& t,
                                                     const uint8_t* bs, const uint8_t* tc0) {
    if (kMacroblockEdge && AllStrong4(bs)) return AnyLane(FilterChromaStrongBytes(p1, p0, q0, q1, t.alphaLess1, t.betaLess1));
    if (!kMacroblockEdge && AllThree4(bs))
        return AnyLane(FilterChromaNormalEveryLane(p1, p0, q0, q1, t.alphaLess1, t.betaLess1, ChromaLineBytes(tc0)));
    return AnyStrong4(bs) ? FilterChroma8<true>(p1, p0, q0, q1, t, bs, tc0)
                          : FilterChroma8<false>(p1, p0, q0, q1, t, bs, tc0);
}

// Both plane kernels inline: the whole-macroblock operation runs each twice
// a macroblock (Cb and Cr), where calls cost more than the larger code.
template <typename Thresholds>
[[gnu::always_inline]] inline void DeblockChromaPlaneHorizontalMmx(uint8_t* srcDst, int32_t step, Thresholds limits,
                                                                   const uint8_t* tc0, const uint8_t* bs) {
    // Unrolled, so that each edge's offsets and limits are constants.
#pragma GCC unroll 2
    for (int e = 0; e < 2; ++e) {
        if (AllZero4(bs + 8 * e)) continue;
        const EdgeLanesMmx t = limits.Lanes(e);
        if (t.none) continue;
        uint8_t* q = srcDst + 4 * e * step;
        __m64 p1, p0, q0, q1;
        std::memcpy(&p1, q - 2 * step, 8);
        std::memcpy(&p0, q - step, 8);
        std::memcpy(&q0, q, 8);
        std::memcpy(&q1, q + step, 8);
        if (!(e ? FilterChroma8Edge<false>(p1, p0, q0, q1, t, bs + 8, tc0 + 4)
                : FilterChroma8Edge<true>(p1, p0, q0, q1, t, bs, tc0)))
            continue;
        std::memcpy(q - step, &p0, 8);
        std::memcpy(q, &q0, 8);
    }
}

// The eight rows' p1 p0 q0 q1 become the lanes of four vectors; the new p0
// and q0 go back as one 16-bit word a row. When edge 0 is filtered, one
// transpose of columns -2..5 serves both edges: they share no sample that
// either changes.
template <typename Thresholds>
[[gnu::always_inline]] inline void DeblockChromaPlaneVerticalMmx(uint8_t* srcDst, int32_t step, Thresholds limits,
                                                                 const uint8_t* tc0, const uint8_t* bs) {
    const EdgeLanesMmx edge = limits.Lanes(0);
    if (!AllZero4(bs) && !edge.none) {
        alignas(8) uint8_t columns[8][8];
        TransposeBytes8x8Mmx(srcDst - 2, step, columns[0], 8);
        __m64 c[8];
        std::memcpy(c, columns, sizeof c);
        bool changed = FilterChroma8Edge<true>(c[0], c[1], c[2], c[3], edge, bs, tc0);
        const EdgeLanesMmx inner = limits.Lanes(1);
        if (!AllZero4(bs + 8) && !inner.none)
            changed |= FilterChroma8Edge<false>(c[4], c[5], c[6], c[7], inner, bs + 8, tc0 + 4);
        if (!changed) return;
        std::memcpy(columns, c, sizeof c);
        TransposeBytes8x8Mmx(columns[0], 8, srcDst - 2, step);
        return;
    }
    for (int e = 1; e < 2; ++e) {
        if (AllZero4(bs + 8 * e)) continue;
        const EdgeLanesMmx t = limits.Lanes(e);
        if (t.none) continue;
        uint8_t* q = srcDst + 4 * e - 2;
        __m64 a[4];
        for (int k = 0; k < 4; ++k) {
            int32_t w[2];
            std::memcpy(&w[0], q + 2 * k * step, 4);
            std::memcpy(&w[1], q + (2 * k + 1) * step, 4);
            a[k] = _mm_unpacklo_pi8(_mm_cvtsi32_si64(w[0]), _mm_cvtsi32_si64(w[1]));
        }
        const __m64 lo0 = _mm_unpacklo_pi16(a[0], a[1]), hi0 = _mm_unpackhi_pi16(a[0], a[1]);  // rows 0..3
        const __m64 lo1 = _mm_unpacklo_pi16(a[2], a[3]), hi1 = _mm_unpackhi_pi16(a[2], a[3]);  // rows 4..7
        const __m64 p1 = _mm_unpacklo_pi32(lo0, lo1), q1 = _mm_unpackhi_pi32(hi0, hi1);
        __m64 p0 = _mm_unpackhi_pi32(lo0, lo1), q0 = _mm_unpacklo_pi32(hi0, hi1);
        if (!FilterChroma8Edge<false>(p1, p0, q0, q1, t, bs + 8 * e, tc0 + 4 * e)) continue;
        uint16_t out[8];
        const __m64 low = _mm_unpacklo_pi8(p0, q0), high = _mm_unpackhi_pi8(p0, q0);
        std::memcpy(out, &low, 8);
        std::memcpy(out + 4, &high, 8);
        for (int r = 0; r < 8; ++r) std::memcpy(q + 1 + r * step, &out[r], 2);
    }
}

}  // namespace

PrimStatus DeblockChromaPairVerticalEdges_SSE(uint8_t* cb, uint8_t* cr, int32_t srcDstStep, const uint8_t* alpha,
                                              const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {
    if (const PrimStatus s = CheckDeblockPair(cb, cr, srcDstStep, alpha, beta, tc0, bs)) return s;
    DeblockChromaPlaneVerticalMmx(cb, srcDstStep, GivenThresholds{alpha, beta}, tc0, bs);
    DeblockChromaPlaneVerticalMmx(cr, srcDstStep, GivenThresholds{alpha, beta}, tc0, bs);
    _mm_empty();
    return PRIM_OK;
}

PrimStatus DeblockChromaPairHorizontalEdges_SSE(uint8_t* cb, uint8_t* cr, int32_t srcDstStep, const uint8_t* alpha,
                                                const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {
    if (const PrimStatus s = CheckDeblockPair(cb, cr, srcDstStep, alpha, beta, tc0, bs)) return s;
    DeblockChromaPlaneHorizontalMmx(cb, srcDstStep, GivenThresholds{alpha, beta}, tc0, bs);
    DeblockChromaPlaneHorizontalMmx(cr, srcDstStep, GivenThresholds{alpha, beta}, tc0, bs);
    _mm_empty();
    return PRIM_OK;
}

namespace {

// tC0 lanes from bS lanes, eight at a time: three compares, and selects
// from the tables of luma and of chroma (segments 0..3 and 8..11 side by
// side).
struct SegmentClipsMmx {
    // Lanes 8 half..8 half + 7 (the tables are aligned to 16 bytes).
    static __m64 Select(const __m64 is[3], const DeblockStrengthLimits& l, int half) {
        const __m64* const t = reinterpret_cast<const __m64*>(l.tc0[0] + 8 * half);
        return Or(Or(And(is[0], t[0]), And(is[1], t[2])), And(is[2], t[4]));
    }
    static void Make(const uint8_t* bs, const DeblockStrengthLimits& luma, const DeblockStrengthLimits* chroma,
                     uint8_t lumaTc0[16], uint8_t chromaTc0[8]) {
        __m64 low[2];
#pragma GCC unroll 2
        for (int half = 0; half < 2; ++half) {
            __m64 b;
            std::memcpy(&b, bs + 8 * half, 8);
            const __m64 is[3] = {EqU8(b, _mm_set1_pi8(1)), EqU8(b, _mm_set1_pi8(2)), EqU8(b, _mm_set1_pi8(3))};
            *reinterpret_cast<__m64*>(lumaTc0 + 8 * half) = Select(is, luma, half);
            if (chroma) low[half] = Select(is, *chroma, half);
        }
        if (chroma) *reinterpret_cast<__m64*>(chromaTc0) = _mm_unpacklo_pi32(low[0], low[1]);
    }
};

// The same where every tC0 is that of bS 3: its rows as they are.
struct StrengthThreeClipsMmx {
    static void Make(const uint8_t*, const DeblockStrengthLimits& luma, const DeblockStrengthLimits* chroma,
                     uint8_t lumaTc0[16], uint8_t chromaTc0[8]) {
        std::memcpy(lumaTc0, luma.tc0[2], 16);
        if (!chroma) return;
        std::memcpy(chromaTc0, chroma->tc0[2], 4);
        std::memcpy(chromaTc0 + 4, chroma->tc0[2] + 8, 4);
    }
};

}  // namespace

PrimStatus DeblockMbEdges_SSE(uint8_t* luma, int32_t lumaStep, uint8_t* cb, uint8_t* cr, int32_t chromaStep,
                              const DeblockMbLimits* edges) {
    if (const PrimStatus s = CheckDeblockMbEdges(luma, lumaStep, cb, cr, chromaStep, edges)) return s;
    const auto lumaV = [](uint8_t* y, int32_t step, const DeblockStrengthLimits& l, const uint8_t* t,
                          const uint8_t* bs) { DeblockLumaVerticalEdgesMmx(y, step, MadeThresholds{l}, t, bs); };
    const auto lumaH = [](uint8_t* y, int32_t step, const DeblockStrengthLimits& l, const uint8_t* t,
                          const uint8_t* bs) { DeblockLumaHorizontalEdgesMmx(y, step, MadeThresholds{l}, t, bs); };
    const auto pairV = [](uint8_t* cb, uint8_t* cr, int32_t step, const DeblockStrengthLimits& l, const uint8_t* t,
                          const uint8_t* bs) {
        DeblockChromaPlaneVerticalMmx(cb, step, MadeThresholds{l}, t, bs);
        DeblockChromaPlaneVerticalMmx(cr, step, MadeThresholds{l}, t, bs);
    };
    const auto pairH = [](uint8_t* cb, uint8_t* cr, int32_t step, const DeblockStrengthLimits& l, const uint8_t* t,
                          const uint8_t* bs) {
        DeblockChromaPlaneHorizontalMmx(cb, step, MadeThresholds{l}, t, bs);
        DeblockChromaPlaneHorizontalMmx(cr, step, MadeThresholds{l}, t, bs);
    };
    if (edges->withoutBs1Or2 | edges->clipsAlike)
        DeblockMbEdgesWith<StrengthThreeClipsMmx>(luma, lumaStep, cb, cr, chromaStep, *edges, lumaV, lumaH, pairV, pairH);
    else
        DeblockMbEdgesWith<SegmentClipsMmx>(luma, lumaStep, cb, cr, chromaStep, *edges, lumaV, lumaH, pairV, pairH);
    _mm_empty();
    return PRIM_OK;
}
