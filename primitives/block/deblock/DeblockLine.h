#pragma once
// The sample filters of one line across an edge, in plain code: q points
// at q0, and p_i = q[-(i + 1) * across], q_i = q[i * across].
#include "block/transform/TransformTables.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

inline int ClampTo(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// |a - b| < limit for a limit of 1 and above, as one unsigned comparison.
inline bool Within(int a, int b, int limit) {
    return static_cast<unsigned>(a - b + limit - 1) < static_cast<unsigned>(2 * limit - 1);
}

// bS 1..3 the normal filter, bS 4 (and above, outside the contract) the
// strong one; alpha and beta 1 and above (0 passes no line: the callers
// skip such edges).
[[gnu::always_inline]] inline void FilterLumaLine(uint8_t* q, ptrdiff_t across, int alpha, int beta, int bs, int tc0) {
    const int p0 = q[-across], p1 = q[-2 * across], p2 = q[-3 * across];
    const int q0 = q[0], q1 = q[across], q2 = q[2 * across];
    if (!(Within(p0, q0, alpha) && Within(p1, p0, beta) && Within(q1, q0, beta))) return;
    const bool ap = Within(p2, p0, beta), aq = Within(q2, q0, beta);
    if (bs < 4) {
        // p1 + clip((p2 + avg - 2 p1) >> 1) is (p2 + avg) >> 1 kept within
        // p1 +- tc0; made first, so that p2 and q2 are done with early.
        const int avg = (p0 + q0 + 1) >> 1;
        if (ap) q[-2 * across] = static_cast<uint8_t>(ClampTo((p2 + avg) >> 1, p1 - tc0, p1 + tc0));
        if (aq) q[across] = static_cast<uint8_t>(ClampTo((q2 + avg) >> 1, q1 - tc0, q1 + tc0));
        const int tc = tc0 + ap + aq;
        const int delta = ClampTo((4 * (q0 - p0) + (p1 - q1) + 4) >> 3, -tc, tc);
        // |delta| <= 159, so the indices stay within -256..511.
        q[-across] = ClipU8[p0 + delta];
        q[0] = ClipU8[q0 - delta];
        return;
    }
    const int p3 = q[-4 * across], q3 = q[3 * across];
    const bool small = Within(p0, q0, (alpha >> 2) + 2);
    if (ap && small) {
        q[-across] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        q[-2 * across] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
        q[-3 * across] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
        q[-across] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aq && small) {
        q[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        q[across] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
        q[2 * across] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
        q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

[[gnu::always_inline]] inline void FilterChromaLine(uint8_t* q, ptrdiff_t across, int alpha, int beta, int bs, int tc0) {
    const int p0 = q[-across], p1 = q[-2 * across], q0 = q[0], q1 = q[across];
    if (!(Within(p0, q0, alpha) && Within(p1, p0, beta) && Within(q1, q0, beta))) return;
    if (bs < 4) {
        const int tc = tc0 + 1;
        const int delta = ClampTo((4 * (q0 - p0) + (p1 - q1) + 4) >> 3, -tc, tc);
        q[-across] = ClipU8[p0 + delta];
        q[0] = ClipU8[q0 - delta];
    } else {
        q[-across] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
        q[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

inline bool AllZero4(const uint8_t* bs) {
    uint32_t four;
    std::memcpy(&four, bs, 4);
    return four == 0;
}
// Whether any of four bS asks for the strong filter (4 and above).
inline bool AnyStrong4(const uint8_t* bs) {
    uint32_t four;
    std::memcpy(&four, bs, 4);
    return (four & 0xfcfcfcfcu) != 0;
}

// Whether all four bS ask for it, for the kernels' shortcut of edges where
// every segment is strong: every byte has bit 2 set, as bS 4 has (a bS
// above 4, outside the contract, may take the general path instead, which
// filters it alike).
inline bool AllStrong4(const uint8_t* bs) {
    uint32_t four;
    std::memcpy(&four, bs, 4);
    return (four & 0x04040404u) == 0x04040404u;
}

// Whether all four bS are 3, as on the inner edges of intra macroblocks.
inline bool AllThree4(const uint8_t* bs) {
    uint32_t four;
    std::memcpy(&four, bs, 4);
    return four == 0x03030303u;
}

inline PrimStatus CheckDeblockEdges(const uint8_t* srcDst, int32_t step, const uint8_t* alpha, const uint8_t* beta,
                                    const uint8_t* tc0, const uint8_t* bs) {
    if (!srcDst || !alpha || !beta || !tc0 || !bs) return PRIM_ERR_NULL_POINTER;
    if (step < 1) return PRIM_ERR_STEP;
    return PRIM_OK;
}

inline PrimStatus CheckDeblockPair(const uint8_t* cb, const uint8_t* cr, int32_t step, const uint8_t* alpha,
                                   const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs) {
    if (!cr) return PRIM_ERR_NULL_POINTER;
    return CheckDeblockEdges(cb, step, alpha, beta, tc0, bs);
}

inline PrimStatus CheckDeblockMbEdges(const uint8_t* luma, int32_t lumaStep, const uint8_t* cb, const uint8_t* cr,
                                         int32_t chromaStep, const DeblockMbLimits* edges) {
    if (!luma || !edges || !cb != !cr) return PRIM_ERR_NULL_POINTER;
    if (lumaStep < 1 || (cb && chromaStep < 1)) return PRIM_ERR_STEP;
    return PRIM_OK;
}

// The tC0 of a direction's sixteen segments from their bS, as the
// whole-macroblock operation takes them (where bS is 0 or 4 and above the
// value is of no use: bS 0 is not filtered, and the strong filter takes no
// tC0). Four segments a word: bS 1, 2 and 3 tell apart by their two low
// bits, each widened to a byte mask.
// words: 4 for luma, 2 for the chroma edges (segments 0..3 and 8..11 into
// tc0[0..7]).
inline void SegmentClipsPlain(const uint8_t* bs, const DeblockStrengthLimits& l, uint8_t tc0[16], int words = 4) {
    for (int w = 0; w < words; ++w) {
        const int at = words == 2 ? 8 * w : 4 * w;
        uint32_t b, t[3];
        std::memcpy(&b, bs + at, 4);
        for (int k = 0; k < 3; ++k) std::memcpy(&t[k], l.tc0[k] + at, 4);
        const uint32_t odd = (b & 0x01010101u) * 0xFFu, high = ((b >> 1) & 0x01010101u) * 0xFFu;
        const uint32_t twoOrThree = t[1] ^ (odd & (t[1] ^ t[2]));
        const uint32_t out = t[0] ^ (high & (t[0] ^ twoOrThree));
        std::memcpy(tc0 + 4 * w, &out, 4);
    }
}

// Luma's and, with chroma, the two chroma edges' (luma edges 0 and 2:
// segments 0..3 and 8..11).
struct PlainSegmentClips {
    static void Make(const uint8_t* bs, const DeblockStrengthLimits& luma, const DeblockStrengthLimits* chroma,
                     uint8_t lumaTc0[16], uint8_t chromaTc0[8]) {
        SegmentClipsPlain(bs, luma, lumaTc0);
        if (chroma) SegmentClipsPlain(bs, *chroma, chromaTc0, 2);
    }
};

// The tC0 of both directions (and of chroma, with cb) as Clips makes them
// from the strengths: all of them before the filters, while the registers
// are free.
template <typename Clips>
[[gnu::always_inline]] inline void MakeMbClips(const uint8_t* cb, const DeblockMbLimits& m, uint8_t (*lumaClips)[16],
                                               uint8_t (*chromaClips)[8]) {
    if (cb) {
        for (int d = 0; d < 2; ++d)
            if (m.bs[d]) Clips::Make(m.bs[d], m.luma[d], &m.chroma[d], lumaClips[d], chromaClips[d]);
    } else {
        for (int d = 0; d < 2; ++d)
            if (m.bs[d]) Clips::Make(m.bs[d], m.luma[d], nullptr, lumaClips[d], chromaClips[d]);
    }
}

// One macroblock through the slot's operations of single directions, in
// the filter's order (the entries were checked), with the tC0 made before.
// Each filter takes its direction's limits whole.
template <typename LumaV, typename LumaH, typename PairV, typename PairH>
[[gnu::always_inline]] inline void FilterMbEdgesWith(uint8_t* luma, int32_t lumaStep, uint8_t* cb, uint8_t* cr,
                                                     int32_t chromaStep, const DeblockMbLimits& m,
                                                     const uint8_t (*lumaClips)[16], const uint8_t (*chromaClips)[8],
                                                     LumaV lumaV, LumaH lumaH, PairV pairV, PairH pairH) {
    if (m.bs[0]) lumaV(luma, lumaStep, m.luma[0], lumaClips[0], m.bs[0]);
    if (m.bs[1]) lumaH(luma, lumaStep, m.luma[1], lumaClips[1], m.bs[1]);
    if (!cb) return;
    if (m.bs[0]) pairV(cb, cr, chromaStep, m.chroma[0], chromaClips[0], m.bs[0]);
    if (m.bs[1]) pairH(cb, cr, chromaStep, m.chroma[1], chromaClips[1], m.bs[1]);
}

// Both: Clips makes each direction's tC0 from its strengths.
template <typename Clips, typename LumaV, typename LumaH, typename PairV, typename PairH>
[[gnu::always_inline]] inline void DeblockMbEdgesWith(uint8_t* luma, int32_t lumaStep, uint8_t* cb, uint8_t* cr,
                                                         int32_t chromaStep, const DeblockMbLimits& m, LumaV lumaV,
                                                         LumaH lumaH, PairV pairV, PairH pairH) {
    alignas(16) uint8_t lumaClips[2][16], chromaClips[2][8];
    MakeMbClips<Clips>(cb, m, lumaClips, chromaClips);
    FilterMbEdgesWith(luma, lumaStep, cb, cr, chromaStep, m, lumaClips, chromaClips, lumaV, lumaH, pairV, pairH);
}

// Row-by-row edge segments of macroblock pairs; alpha or beta 0 passes no
// line (and the line filters take limits of 1 and above).
inline void DeblockLumaVerticalEdge8RowsPlain(uint8_t* srcDst, int32_t step, uint32_t alpha, uint32_t beta,
                                              const uint8_t* tc0, const uint8_t* bs) {
    if (alpha == 0 || beta == 0) return;
    for (int k = 0; k < 8; ++k)
        if (bs[k >> 1])
            FilterLumaLine(srcDst + static_cast<ptrdiff_t>(k) * step, 1, static_cast<int>(alpha), static_cast<int>(beta),
                           bs[k >> 1], tc0[k >> 1]);
}
inline void DeblockChromaVerticalEdge4RowsPlain(uint8_t* srcDst, int32_t step, uint32_t alpha, uint32_t beta,
                                                const uint8_t* tc0, const uint8_t* bs) {
    if (alpha == 0 || beta == 0) return;
    for (int k = 0; k < 4; ++k)
        if (bs[k])
            FilterChromaLine(srcDst + static_cast<ptrdiff_t>(k) * step, 1, static_cast<int>(alpha),
                             static_cast<int>(beta), bs[k], tc0[k]);
}

}  // namespace
