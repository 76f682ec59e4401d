#pragma once
// One body for the SSE2 and SSE3 slots of the SAD costs and the edge test,
// compiled into each slot's file with that file's instruction set. The file
// defines LoadU (movdqu in SSE2, lddqu in SSE3) before including this header,
// then expands PRIM_DEFINE_SAD_SSE2_FAMILY(Slot); the slot's pattern steps
// file expands PRIM_DEFINE_PATTERN_STEPS(Slot, PatternStepSse2).
#include "block/sad/Sad.h"
#include "block/sad/SadPatternStepBody.h"

#include <cstddef>
#include <cstring>
#include <emmintrin.h>

namespace {

enum Cell { kFull = 0, kHalfV = 1, kHalfH = 2, kHalfHV = 3 };

inline __m128i LoadA(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
// Two rows of 8 (or 4) samples at p + at and p + at + step in one register.
inline __m128i Load8Pair(const uint8_t* p, ptrdiff_t at, ptrdiff_t step) {
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(Load8(p + at)), reinterpret_cast<const double*>(p + at + step)));
}
inline __m128i Load4Pair(const uint8_t* p, ptrdiff_t at, ptrdiff_t step) {
    return _mm_unpacklo_epi32(Load4(p + at), Load4(p + at + step));
}
inline bool Aligned16(const void* p, int32_t step) {
    return ((reinterpret_cast<uintptr_t>(p) | static_cast<uint32_t>(step)) & 15) == 0;
}

// (a + b + c + d + 2) >> 2 in 16-bit lanes over 16 bytes.
inline __m128i Average4x16(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                               _mm_add_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero)));
    __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)),
                               _mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero)));
    lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
    return _mm_packus_epi16(lo, hi);
}

// 16 predicted samples; only the reference area of the cell is read.
template <int Mode>
inline __m128i Predict16(const uint8_t* r, ptrdiff_t refStep) {
    if (Mode == kFull) return LoadU(r);
    if (Mode == kHalfV) return _mm_avg_epu8(LoadU(r), LoadU(r + refStep));
    if (Mode == kHalfH) return _mm_avg_epu8(LoadU(r), LoadU(r + 1));
    return Average4x16(LoadU(r), LoadU(r + 1), LoadU(r + refStep), LoadU(r + refStep + 1));
}

// 8 predicted samples in the low half (8-byte loads: nothing past column 8).
template <int Mode>
inline __m128i Predict8(const uint8_t* r, ptrdiff_t refStep) {
    if (Mode == kFull) return Load8(r);
    if (Mode == kHalfV) return _mm_avg_epu8(Load8(r), Load8(r + refStep));
    if (Mode == kHalfH) return _mm_avg_epu8(Load8(r), Load8(r + 1));
    return Average4x16(Load8(r), Load8(r + 1), Load8(r + refStep), Load8(r + refStep + 1));
}

template <bool AlignedSource>
inline __m128i LoadSource(const uint8_t* p) {
    return AlignedSource ? LoadA(p) : LoadU(p);
}

// The 16-sample rows of a source and a reference block, one at a time: the
// psadbw of a row (each 64-bit half the SAD of its 8 columns). With one row
// step for both blocks, one index serves both, so that a row costs a load,
// a psadbw and the index step, and few registers stay busy (32-bit code has
// seven).
template <bool AlignedSource>
struct SharedStepRows {
    SharedStepRows(const uint8_t* s, int32_t srcStep, const uint8_t* r, int32_t) : src(s), ref(r), step(srcStep) {}
    inline __m128i Next() {
        const __m128i sad = _mm_sad_epu8(LoadU(ref + at), LoadSource<AlignedSource>(src + at));
        at += step;
        return sad;
    }
    const uint8_t* src;
    const uint8_t* ref;
    ptrdiff_t step;
    ptrdiff_t at = 0;
};
template <bool AlignedSource>
struct SeparateStepRows {
    SeparateStepRows(const uint8_t* s, int32_t sStep, const uint8_t* r, int32_t rStep)
        : src(s), ref(r), srcStep(sStep), refStep(rStep) {}
    inline __m128i Next() {
        const __m128i sad = _mm_sad_epu8(LoadU(ref), LoadSource<AlignedSource>(src));
        src += srcStep;
        ref += refStep;
        return sad;
    }
    const uint8_t* src;
    const uint8_t* ref;
    ptrdiff_t srcStep;
    ptrdiff_t refStep;
};

// Two psadbw results or sums of them added by a saturating 16-bit add: exact
// for the sums of up to 16 rows (each 64-bit half stays below 2^16, its upper
// words 0). The compiler keeps these adds where they are written; plain adds
// it defers to the final use of their sum, so that every row is computed
// first and the rows' sums are kept on the stack.
inline __m128i AddSums(__m128i a, __m128i b) { return _mm_adds_epu16(a, b); }

// The psadbw sums of the next four rows, added (each half at most 4 x 2040).
template <typename Rows>
inline __m128i FourRows(Rows& rows) {
    __m128i sum = rows.Next();
    sum = AddSums(sum, rows.Next());
    sum = AddSums(sum, rows.Next());
    return AddSums(sum, rows.Next());
}
template <typename Rows>
inline __m128i EightRows(Rows& rows) {
    const __m128i sum = FourRows(rows);
    return AddSums(sum, FourRows(rows));
}

// Leaf<Rows>::Run(src, srcStep, ref, refStep, args...) with the row walker
// that fits the steps and the source's alignment. Each Run is a function of
// its own (apart, the compiler keeps each one's pointers in registers;
// together it precomputes every row's address on the stack), and with the
// caller's own signature the call ends the caller as a jump.
template <template <typename> class Leaf, typename... Args>
inline auto WithRows16(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep, Args... args) {
    const bool aligned = Aligned16(src, srcStep);
    if (srcStep == refStep) {
        if (aligned) return Leaf<SharedStepRows<true>>::Run(src, srcStep, ref, refStep, args...);
        return Leaf<SharedStepRows<false>>::Run(src, srcStep, ref, refStep, args...);
    }
    if (aligned) return Leaf<SeparateStepRows<true>>::Run(src, srcStep, ref, refStep, args...);
    return Leaf<SeparateStepRows<false>>::Run(src, srcStep, ref, refStep, args...);
}

// The four quarters of a split from its top and bottom accumulators (each
// 64-bit half at most 32640) in one 8-byte store: the 32-bit lanes
// [TL 0 TR 0] [BL 0 BR 0] pack to [TL TR BL BR] as 32-bit values, then to
// 16 bits.
inline void StoreSplit8x8(__m128i top, __m128i bottom, uint16_t* out) {
    const __m128i quarters = _mm_packs_epi32(top, bottom);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(quarters, quarters));
}

inline uint32_t SumHalves(__m128i acc) {
    return (static_cast<uint32_t>(_mm_cvtsi128_si32(acc)) & 0xffff) +
           static_cast<uint32_t>(_mm_extract_epi16(acc, 4));
}

template <int Mode, bool AlignedSource>
inline void Sad16x16Rows(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep, uint32_t* out) {
    __m128i acc = _mm_setzero_si128();  // each 64-bit half at most 32640
    for (int y = 0; y < 16; ++y, src += srcStep, ref += refStep) {
        const __m128i s = AlignedSource ? LoadA(src) : LoadU(src);
        acc = _mm_add_epi16(acc, _mm_sad_epu8(s, Predict16<Mode>(ref, refStep)));
    }
    *out = SumHalves(acc);
}

template <typename Rows>
inline uint32_t FullSad16x16(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep) {
    Rows rows(src, srcStep, ref, refStep);
    const __m128i top = EightRows(rows);
    return SumHalves(AddSums(top, EightRows(rows)));
}
template <typename Rows>
struct ComputeSad16x16FullRows {
    [[gnu::noipa]] static void Run(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                      uint32_t* out) {
        *out = FullSad16x16<Rows>(src, srcStep, ref, refStep);
    }
};
// The same as a leaf with the entry's signature, which the entry's call to
// it ends as a jump (the mode is the full-sample cell).
template <typename Rows>
struct ComputeSad16x16FullEntry {
    [[gnu::noipa]] static PrimStatus Run(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                         uint32_t* out, uint32_t) {
        *out = FullSad16x16<Rows>(src, srcStep, ref, refStep);
        return PRIM_OK;
    }
};
// The search's case (one row step, an aligned source) as such a leaf that
// checks the pointers itself: the entry tests only the mode and the steps,
// which needs no registers of its own, and jumps.
[[gnu::noipa]] inline PrimStatus ComputeSad16x16SharedAlignedEntry(const uint8_t* src, int32_t srcStep,
                                                                   const uint8_t* ref, int32_t refStep,
                                                                   uint32_t* out, uint32_t) {
    if (!src) return PRIM_ERR_NULL_POINTER;
    if (!ref) return PRIM_ERR_NULL_POINTER;
    const uint32_t sad = FullSad16x16<SharedStepRows<true>>(src, srcStep, ref, refStep);
    if (!out) return PRIM_ERR_NULL_POINTER;
    *out = sad;
    return PRIM_OK;
}

// The shared-step kernel's leaves, one per source alignment (with the
// kernel's signature, which the kernel's call to it ends as a jump; in one
// function, the compiler kept the rows' addresses on the stack).
template <bool AlignedSource>
struct ComputeSad16x16SharedStepRows {
    [[gnu::noipa]] static uint32_t Run(const uint8_t* src, int32_t step, const uint8_t* ref, uint16_t* quarters) {
        SharedStepRows<AlignedSource> rows(src, step, ref, step);
        const __m128i top = EightRows(rows);
        const __m128i bottom = EightRows(rows);
        StoreSplit8x8(top, bottom, quarters);
        return SumHalves(AddSums(top, bottom));
    }
};

template <int Mode>
inline void Sad16x16Sse2(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep, uint32_t* out) {
    if (Mode == kFull) return WithRows16<ComputeSad16x16FullRows>(src, srcStep, ref, refStep, out);
    if (Aligned16(src, srcStep)) Sad16x16Rows<Mode, true>(src, srcStep, ref, refStep, out);
    else Sad16x16Rows<Mode, false>(src, srcStep, ref, refStep, out);
}

template <int Mode>
inline void Sad8x8Sse2(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep, uint32_t* out) {
    if (Mode == kFull) {  // two rows to a register, written out
        __m128i acc = _mm_sad_epu8(Load8Pair(src, 0, srcStep), Load8Pair(ref, 0, refStep));
#pragma GCC unroll 3
        for (int y = 2; y < 8; y += 2) {
            src += 2 * static_cast<ptrdiff_t>(srcStep);
            ref += 2 * static_cast<ptrdiff_t>(refStep);
            acc = AddSums(acc, _mm_sad_epu8(Load8Pair(src, 0, srcStep), Load8Pair(ref, 0, refStep)));
        }
        *out = SumHalves(acc);
        return;
    }
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y, src += srcStep, ref += refStep)
        acc = _mm_add_epi16(acc, _mm_sad_epu8(Load8(src), Predict8<Mode>(ref, refStep)));
    *out = static_cast<uint32_t>(_mm_cvtsi128_si32(acc)) & 0xffff;
}

// The full-sample 8x8 SAD as a leaf with the entry's signature.
[[gnu::noipa]] inline PrimStatus ComputeSad8x8FullEntry(const uint8_t* src, int32_t srcStep, const uint8_t* ref,
                                                        int32_t refStep, uint32_t* out, uint32_t) {
    Sad8x8Sse2<kFull>(src, srcStep, ref, refStep, out);
    return PRIM_OK;
}

inline uint32_t Sad4x4Sse2(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep) {
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 4; ++y, src += srcStep, ref += refStep)
        acc = _mm_add_epi16(acc, _mm_sad_epu8(Load4(src), Load4(ref)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc)) & 0xffff;
}

template <typename Rows>
struct ComputeSadSplit8x8Rows {
    [[gnu::noipa]] static void Run(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                      uint16_t* out) {
        Rows rows(src, srcStep, ref, refStep);
        const __m128i top = EightRows(rows);
        StoreSplit8x8(top, EightRows(rows), out);
    }
};
inline void Split8x8Sse2(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep, uint16_t* out) {
    WithRows16<ComputeSadSplit8x8Rows>(src, srcStep, ref, refStep, out);
}

// The sum of both 64-bit halves of a psadbw accumulator.
inline uint32_t SumBothHalves(__m128i acc) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(3, 2, 3, 2)))));
}

// The split SADs four rows at a time; after each band the partial sum is
// held against the bound, and reaching it ends the reading.
template <typename Rows>
struct ComputeSadSplit8x8BoundedRows {
    [[gnu::noipa]] static PrimStatus Run(const uint8_t* src, int32_t srcStep, const uint8_t* ref,
                                            int32_t refStep, uint16_t* out, uint32_t bound) {
        Rows rows(src, srcStep, ref, refStep);
        __m128i top = FourRows(rows);
        if (SumBothHalves(top) >= bound) goto reached;
        top = AddSums(top, FourRows(rows));
        if (SumBothHalves(top) >= bound) goto reached;
        {
            __m128i bottom = FourRows(rows);
            if (SumBothHalves(AddSums(top, bottom)) >= bound) goto reached;
            bottom = AddSums(bottom, FourRows(rows));
            if (SumBothHalves(AddSums(top, bottom)) >= bound) goto reached;
            StoreSplit8x8(top, bottom, out);
            return PRIM_OK;
        }
    reached:
        out[0] = out[1] = out[2] = out[3] = 0xFFFF;
        return PRIM_OK;
    }
};

inline PrimStatus Split8x8BoundedSse2(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                      uint16_t* out, uint32_t bound) {
    return WithRows16<ComputeSadSplit8x8BoundedRows>(src, srcStep, ref, refStep, out, bound);
}

// The rows of one reference block of a pattern step and of the source, by
// one pointer into the reference and the source's distance from it: both
// change with the block, so the compiler keeps no row addresses of the
// source across blocks (on the stack, with 32-bit code's seven registers).
template <bool AlignedSource>
struct PointRows {
    PointRows(const uint8_t* src, int32_t s, const uint8_t* r) : ref(r), toSource(src - r), step(s) {}
    inline __m128i Next() {
        const __m128i sad = _mm_sad_epu8(LoadU(ref), LoadSource<AlignedSource>(ref + toSource));
        ref += step;
        return sad;
    }
    const uint8_t* ref;
    ptrdiff_t toSource;
    ptrdiff_t step;
};

// The pattern step of FindCheapestSadSplit8x8: each block as the bounded
// split, against what it may cost while it is tried.
template <bool AlignedSource>
struct FindCheapestSadSplit8x8Rows {
    [[gnu::always_inline]] static inline PrimStatus Run(const uint8_t* src, int32_t step, const uint8_t* ref,
                                                        const int32_t* offsets, const uint32_t* costs,
                                                        int32_t count, SadSplitChoice* choice) {
        uint32_t beat = choice->beat;
        int32_t index = -1;
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t cost = costs[i];
            if (cost >= beat) continue;
            const uint32_t bound = beat - cost;
            PointRows<AlignedSource> rows(src, step, ref + offsets[i]);
            __m128i top = FourRows(rows);
            if (SumBothHalves(top) >= bound) continue;
            top = AddSums(top, FourRows(rows));
            if (SumBothHalves(top) >= bound) continue;
            __m128i bottom = FourRows(rows);
            if (SumBothHalves(AddSums(top, bottom)) >= bound) continue;
            bottom = AddSums(bottom, FourRows(rows));
            const uint32_t sum = SumBothHalves(AddSums(top, bottom));
            if (sum >= bound) continue;
            beat = cost + sum;
            index = i;
            StoreSplit8x8(top, bottom, choice->sad8x8);
        }
        choice->beat = beat;
        choice->index = index;
        return PRIM_OK;
    }
};

// The rows of a reference block and of a source of 16-byte rows one after
// another (aligned): the source rows lie at constant distances from one
// pointer, and the reference's rows are read two at a time, at the pointer
// and one step past it (a pair costs two loads, two psadbw, their add and
// one lea for both rows' step).
struct PackedSourceRows {
    PackedSourceRows(const uint8_t* s, int32_t st, const uint8_t* r) : ref(r), src(s), step(st) {}
    inline __m128i NextPair() {
        const __m128i sad = AddSums(_mm_sad_epu8(LoadU(ref), LoadA(src)), _mm_sad_epu8(LoadU(ref + step), LoadA(src + 16)));
        AdvanceTwoRows(ref, step);
        src += 32;
        return sad;
    }
    const uint8_t* ref;
    const uint8_t* src;
    ptrdiff_t step;
};
template <>
inline __m128i FourRows(PackedSourceRows& rows) {
    const __m128i sum = rows.NextPair();
    return AddSums(sum, rows.NextPair());
}

// The whole pattern step (see SadPatternStep), each point's block as in
// FindCheapestSadSplit8x8Rows, but held against its bound after 8 and 16
// rows only: the checks after 4 and 12 rows went either way about as often
// (a quarter to two fifths of them mispredicted), and four more rows cost
// less than a mispredicted branch.
// A block of a pattern step against its bound, by the packed source's rows;
// after 8 rows too in the steps of scale CheckAfter8From and more
// (kNoCheckAfter8: in none).
constexpr int32_t kNoCheckAfter8 = INT32_MAX;
template <int32_t CheckAfter8From>
struct PackedSplitBounded {
    [[gnu::always_inline]] inline bool operator()(const uint8_t* block, int32_t scale, uint32_t bound, uint16_t* out,
                                                  uint32_t* sum) const {
        constexpr bool kEveryScale = CheckAfter8From <= 1, kSomeScale = CheckAfter8From != kNoCheckAfter8;
        PackedSourceRows rows(src, step, block);
        __m128i top = FourRows(rows);
        top = AddSums(top, FourRows(rows));
        if (kSomeScale && (kEveryScale || scale >= CheckAfter8From) && SumBothHalves(top) >= bound) return false;
        __m128i bottom = FourRows(rows);
        bottom = AddSums(bottom, FourRows(rows));
        const uint32_t total = SumBothHalves(AddSums(top, bottom));
        if (total >= bound) return false;
        StoreSplit8x8(top, bottom, out);
        *sum = total;
        return true;
    }
    const uint8_t* src;
    int32_t step;
};
template <const auto& Offsets, bool ThenCross = false>
inline void PatternStepSse2(SadPatternStep* s) {
    // The cross's points are held against their bound after 16 rows only: the
    // search ends with one cross step at scale 1 around its best point, whose
    // neighbours went either way at the check after 8 rows, and without it
    // the cross step took a tenth less time (the 8-point patterns' took more).
    // So are the diamond's in its steps of scale 1 and 2, the end of its
    // descent near the best point: there too the check went either way, and
    // without it the P macroblocks' inter analysis took 2 % less time (1 %
    // the B macroblocks'; without it at every scale, 1.6 % less in P, more in B).
    constexpr bool kEightPoints = sizeof Offsets / sizeof Offsets[0] > 4;
    constexpr bool kDiamond = static_cast<const void*>(&Offsets) == static_cast<const void*>(&kSadDiamondPattern);
    constexpr int32_t kCheckAfter8From = !kEightPoints ? kNoCheckAfter8 : kDiamond ? 3 : 1;
    FindCheapestSadOnPatternBody<Offsets, ThenCross>(s, PackedSplitBounded<kCheckAfter8From>{s->src, s->step},
                                                     PackedSplitBounded<kNoCheckAfter8>{s->src, s->step});
}

// The entry's work in one function: the checks read the arguments this
// needs anyway (before a jump to a leaf, the compiler stored them all back).
[[gnu::noipa]] inline PrimStatus FindCheapestSadSplit8x8Sse2(const uint8_t* src, int32_t step, const uint8_t* ref,
                                                             const int32_t* offsets, const uint32_t* costs,
                                                             int32_t count, SadSplitChoice* choice) {
    const PrimStatus status = CheckFindCheapestArguments(src, ref, offsets, costs, count, choice);
    if (status != PRIM_OK) return status;
    if (Aligned16(src, step))
        return FindCheapestSadSplit8x8Rows<true>::Run(src, step, ref, offsets, costs, count, choice);
    return FindCheapestSadSplit8x8Rows<false>::Run(src, step, ref, offsets, costs, count, choice);
}

// Per band of four rows, two pairs of rows; the 4-byte groups of
// a pair are interleaved so that each 64-bit half holds one sub-block column
// of both rows; psadbw per half; the two pairs added; one 8-byte store.
template <bool AlignedSource>
inline void Split4x4Rows(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep, uint16_t* out) {
    for (int band = 0; band < 4; ++band) {
        __m128i cols01 = _mm_setzero_si128(), cols23 = _mm_setzero_si128();
        for (int pair = 0; pair < 2; ++pair, src += 2 * srcStep, ref += 2 * refStep) {
            const __m128i s0 = AlignedSource ? LoadA(src) : LoadU(src);
            const __m128i s1 = AlignedSource ? LoadA(src + srcStep) : LoadU(src + srcStep);
            const __m128i r0 = LoadU(ref), r1 = LoadU(ref + refStep);
            cols01 = _mm_add_epi32(cols01, _mm_sad_epu8(_mm_unpacklo_epi32(s0, s1), _mm_unpacklo_epi32(r0, r1)));
            cols23 = _mm_add_epi32(cols23, _mm_sad_epu8(_mm_unpackhi_epi32(s0, s1), _mm_unpackhi_epi32(r0, r1)));
        }
        // 32-bit lanes [c0 0 c1 0] and [c2 0 c3 0] -> [c0 c1 c2 c3] -> 16-bit.
        const __m128i sums = _mm_unpacklo_epi64(_mm_shuffle_epi32(cols01, _MM_SHUFFLE(3, 1, 2, 0)),
                                                _mm_shuffle_epi32(cols23, _MM_SHUFFLE(3, 1, 2, 0)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * band), _mm_packs_epi32(sums, sums));
    }
}

inline void Split4x4Sse2(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep, uint16_t* out) {
    if (Aligned16(src, srcStep) && Aligned16(ref, refStep)) Split4x4Rows<true>(src, srcStep, ref, refStep, out);
    else Split4x4Rows<false>(src, srcStep, ref, refStep, out);
}

// The SAD against the average of two references, a row at a time (any
// row steps).
template <int Width>
struct ComputeSadAverageSeparateRows {
    [[gnu::noipa]] static PrimStatus Run(const uint8_t* src, int32_t srcStep, const uint8_t* a, const uint8_t* b,
                                         int32_t refStep, int32_t, int32_t height, uint32_t* sad) {
        if (!src || !a || !b || !sad) return PRIM_ERR_NULL_POINTER;
        __m128i acc = _mm_setzero_si128();
        for (int32_t y = 0; y < height; ++y, src += srcStep, a += refStep, b += refStep) {
            if (Width == 16) acc = _mm_add_epi32(acc, _mm_sad_epu8(LoadU(src), _mm_avg_epu8(LoadU(a), LoadU(b))));
            else if (Width == 8) acc = _mm_add_epi32(acc, _mm_sad_epu8(Load8(src), _mm_avg_epu8(Load8(a), Load8(b))));
            else acc = _mm_add_epi32(acc, _mm_sad_epu8(Load4(src), _mm_avg_epu8(Load4(a), Load4(b))));
        }
        *sad = SumBothHalves(acc);
        return PRIM_OK;
    }
};


// The psadbw of one row of 16 (or a pair of rows of 8 or 4) against the
// average of the references, at index `at` of all three blocks.
template <int Width, bool AlignedSource>
inline __m128i SadAverageRow(const uint8_t* src, const uint8_t* a, const uint8_t* b, ptrdiff_t at, ptrdiff_t step) {
    if (Width == 16) return _mm_sad_epu8(_mm_avg_epu8(LoadU(a + at), LoadU(b + at)), LoadSource<AlignedSource>(src + at));
    if (Width == 8)
        return _mm_sad_epu8(_mm_avg_epu8(Load8Pair(a, at, step), Load8Pair(b, at, step)), Load8Pair(src, at, step));
    return _mm_sad_epu8(_mm_avg_epu8(Load4Pair(a, at, step), Load4Pair(b, at, step)), Load4Pair(src, at, step));
}

// The same SAD when the source and the references share one row step (the
// refinement's case): one index for all three blocks, every row written
// out, and rows of 8 or 4 samples taken two to a register. The sums are
// added by saturating 16-bit adds, exact here (each 64-bit half of a sum
// stays below 2^16 and its upper words 0), which the compiler keeps in row
// order: plain adds it deferred to the end, computing every row first and
// keeping the rows' sums on the stack.
template <int Width, int Height, bool AlignedSource>
inline uint32_t SharedStepSadAverage(const uint8_t* src, const uint8_t* a, const uint8_t* b, int32_t step) {
    constexpr int kRowsPerLoad = Width == 16 ? 1 : 2;
    constexpr int kLoads = Height / kRowsPerLoad;  // 2 to 16
    const ptrdiff_t s = step, pass = kRowsPerLoad * s;
    ptrdiff_t at = 0;
    __m128i acc = SadAverageRow<Width, AlignedSource>(src, a, b, at, s);
#pragma GCC unroll 16
    for (int i = 1; i < kLoads; ++i) acc = AddSums(acc, SadAverageRow<Width, AlignedSource>(src, a, b, at += pass, s));
    return SumBothHalves(acc);
}
template <int Width, int Height, bool AlignedSource>
struct ComputeSadAverageRows {
    [[gnu::noipa]] static PrimStatus Run(const uint8_t* src, int32_t step, const uint8_t* a, const uint8_t* b,
                                         int32_t, int32_t, int32_t, uint32_t* sad) {
        if (!src || !a || !b || !sad) return PRIM_ERR_NULL_POINTER;
        *sad = SharedStepSadAverage<Width, Height, AlignedSource>(src, a, b, step);
        return PRIM_OK;
    }
};

using SadAverageLeaf = PrimStatus (*)(const uint8_t*, int32_t, const uint8_t*, const uint8_t*, int32_t, int32_t,
                                      int32_t, uint32_t*);
// Leaves by size (n / 8: 4 -> 0, 8 -> 1, 16 -> 2); the aligned source only
// at width 16, where it is read whole.
template <bool AlignedSource>
struct SharedStepSadAverageLeaves {
    static constexpr SadAverageLeaf kBySize[3][3] = {
        {ComputeSadAverageRows<4, 4, false>::Run, ComputeSadAverageRows<4, 8, false>::Run,
         ComputeSadAverageRows<4, 16, false>::Run},
        {ComputeSadAverageRows<8, 4, false>::Run, ComputeSadAverageRows<8, 8, false>::Run,
         ComputeSadAverageRows<8, 16, false>::Run},
        {ComputeSadAverageRows<16, 4, AlignedSource>::Run, ComputeSadAverageRows<16, 8, AlignedSource>::Run,
         ComputeSadAverageRows<16, 16, AlignedSource>::Run}};
};
constexpr SadAverageLeaf kSeparateStepSadAverageLeaves[3] = {
    ComputeSadAverageSeparateRows<4>::Run, ComputeSadAverageSeparateRows<8>::Run,
    ComputeSadAverageSeparateRows<16>::Run};

// The leaf of the size and steps, which checks the pointers.
inline PrimStatus SadAverageSse2(const uint8_t* src, int32_t srcStep, const uint8_t* a, const uint8_t* b,
                                 int32_t refStep, int32_t width, int32_t height, uint32_t* sad) {
    if (!SadAverageSize(width) || !SadAverageSize(height))
        return !src || !a || !b || !sad ? PRIM_ERR_NULL_POINTER : PRIM_ERR_SIZE;
    const SadAverageLeaf leaf =
        srcStep != refStep       ? kSeparateStepSadAverageLeaves[width >> 3]
        : Aligned16(src, srcStep) ? SharedStepSadAverageLeaves<true>::kBySize[width >> 3][height >> 3]
                                  : SharedStepSadAverageLeaves<false>::kBySize[width >> 3][height >> 3];
    return leaf(src, srcStep, a, b, refStep, width, height, sad);
}

}  // namespace

#define PRIM_SAD_SSE2_KERNEL(Size, Body, Name, Mode, Slot)                                              \
    void ComputeSad##Size##Name##Kernel_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* ref,          \
                                               int32_t refStep, uint32_t* out) {                                 \
        Body<Mode>(src, srcStep, ref, refStep, out);                                                             \
    }

#define PRIM_DEFINE_SAD_SSE2_FAMILY(Slot)                                                                        \
    PRIM_SAD_SSE2_KERNEL(16x16, Sad16x16Sse2, Full, kFull, Slot)                                                 \
    PRIM_SAD_SSE2_KERNEL(16x16, Sad16x16Sse2, HalfV, kHalfV, Slot)                                               \
    PRIM_SAD_SSE2_KERNEL(16x16, Sad16x16Sse2, HalfH, kHalfH, Slot)                                               \
    PRIM_SAD_SSE2_KERNEL(16x16, Sad16x16Sse2, HalfHV, kHalfHV, Slot)                                             \
    PRIM_SAD_SSE2_KERNEL(8x8, Sad8x8Sse2, Full, kFull, Slot)                                                     \
    PRIM_SAD_SSE2_KERNEL(8x8, Sad8x8Sse2, HalfV, kHalfV, Slot)                                                   \
    PRIM_SAD_SSE2_KERNEL(8x8, Sad8x8Sse2, HalfH, kHalfH, Slot)                                                   \
    PRIM_SAD_SSE2_KERNEL(8x8, Sad8x8Sse2, HalfHV, kHalfHV, Slot)                                                 \
    const SadModeKernel Sad16x16ModeKernels_##Slot[kSadModeCells] = {                                            \
        ComputeSad16x16FullKernel_##Slot, ComputeSad16x16HalfVKernel_##Slot, ComputeSad16x16HalfHKernel_##Slot,  \
        ComputeSad16x16HalfHVKernel_##Slot};                                                                     \
    const SadModeKernel Sad8x8ModeKernels_##Slot[kSadModeCells] = {                                              \
        ComputeSad8x8FullKernel_##Slot, ComputeSad8x8HalfVKernel_##Slot, ComputeSad8x8HalfHKernel_##Slot,        \
        ComputeSad8x8HalfHVKernel_##Slot};                                                                       \
    uint32_t ComputeSad4x4Kernel_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep) { \
        return Sad4x4Sse2(src, srcStep, ref, refStep);                                                           \
    }                                                                                                            \
    void ComputeSadSplit8x8Kernel_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep, \
                                         uint16_t* out) {                                                        \
        Split8x8Sse2(src, srcStep, ref, refStep, out);                                                           \
    }                                                                                                            \
    void ComputeSadSplit4x4Kernel_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep, \
                                         uint16_t* out) {                                                        \
        Split4x4Sse2(src, srcStep, ref, refStep, out);                                                           \
    }                                                                                                            \
    void ComputeSadSplit8x8BoundedKernel_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* ref,         \
                                                int32_t refStep, uint16_t* out, uint32_t bound) {                \
        Split8x8BoundedSse2(src, srcStep, ref, refStep, out, bound);                                             \
    }                                                                                                            \
    PrimStatus ComputeSadAverage_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* a, const uint8_t* b, \
                                        int32_t refStep, int32_t width, int32_t height, uint32_t* sad) {         \
        /* The refinement's case in place, the others in their leaves. */                                        \
        if (width == 16 && height == 16 && srcStep == refStep && Aligned16(src, srcStep)) {                      \
            if (!src || !a || !b || !sad) return PRIM_ERR_NULL_POINTER;                                          \
            *sad = SharedStepSadAverage<16, 16, true>(src, a, b, srcStep);                                       \
            return PRIM_OK;                                                                                      \
        }                                                                                                        \
        return SadAverageSse2(src, srcStep, a, b, refStep, width, height, sad);                                  \
    }                                                                                                            \
    PrimStatus FindCheapestSadSplit8x8_##Slot(const uint8_t* src, int32_t step, const uint8_t* ref,              \
                                              const int32_t* offsets, const uint32_t* costs, int32_t count,      \
                                              SadSplitChoice* choice) {                                          \
        return FindCheapestSadSplit8x8Sse2(src, step, ref, offsets, costs, count, choice);                       \
    }                                                                                                            \
    void FindCheapestSadSplit8x8Kernel_##Slot(const uint8_t* src, int32_t step, const uint8_t* ref,              \
                                              const int32_t* offsets, const uint32_t* costs, int32_t count,      \
                                              SadSplitChoice* choice) {                                          \
        if (Aligned16(src, step))                                                                                \
            FindCheapestSadSplit8x8Rows<true>::Run(src, step, ref, offsets, costs, count, choice);               \
        else                                                                                                     \
            FindCheapestSadSplit8x8Rows<false>::Run(src, step, ref, offsets, costs, count, choice);              \
    }                                                                                                            \
    uint32_t ComputeSad16x16SharedStepKernel_##Slot(const uint8_t* src, int32_t step, const uint8_t* ref,       \
                                                    uint16_t* quarters) {                                        \
        if (Aligned16(src, step)) return ComputeSad16x16SharedStepRows<true>::Run(src, step, ref, quarters);    \
        return ComputeSad16x16SharedStepRows<false>::Run(src, step, ref, quarters);                             \
    }                                                                                                            \
    PrimStatus ComputeSadSplit8x8Bounded_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* ref,         \
                                                int32_t refStep, uint16_t* out, uint32_t bound) {                \
        if (!src || !ref || !out) return PRIM_ERR_NULL_POINTER;                                                  \
        return Split8x8BoundedSse2(src, srcStep, ref, refStep, out, bound);                                      \
    }                                                                                                            \
    [[gnu::noipa]] static PrimStatus ComputeSad16x16Checked_##Slot(const uint8_t* src, int32_t srcStep,          \
                                                                  const uint8_t* ref, int32_t refStep,           \
                                                                  uint32_t* out, uint32_t mode) {                \
        if (!src || !ref || !out) return PRIM_ERR_NULL_POINTER;                                                  \
        uint32_t cell;                                                                                           \
        if (!SadModeCell(mode, &cell)) return PRIM_ERR_OUT_OF_RANGE;                                             \
        if (cell == kFull) return WithRows16<ComputeSad16x16FullEntry>(src, srcStep, ref, refStep, out, mode);   \
        Sad16x16ModeKernels_##Slot[cell](src, srcStep, ref, refStep, out);                                       \
        return PRIM_OK;                                                                                          \
    }                                                                                                            \
    PrimStatus ComputeSad16x16_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,  \
                                      uint32_t* out, uint32_t mode) {                                            \
        if (mode / 4 == kFull && srcStep == refStep && Aligned16(src, srcStep))                                  \
            return ComputeSad16x16SharedAlignedEntry(src, srcStep, ref, refStep, out, mode);                     \
        return ComputeSad16x16Checked_##Slot(src, srcStep, ref, refStep, out, mode);                             \
    }                                                                                                            \
    PrimStatus ComputeSad8x8_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,    \
                                    uint32_t* out, uint32_t mode) {                                              \
        if (!src || !ref || !out) return PRIM_ERR_NULL_POINTER;                                                  \
        uint32_t cell;                                                                                           \
        if (!SadModeCell(mode, &cell)) return PRIM_ERR_OUT_OF_RANGE;                                             \
        if (cell == kFull) return ComputeSad8x8FullEntry(src, srcStep, ref, refStep, out, mode);                 \
        Sad8x8ModeKernels_##Slot[cell](src, srcStep, ref, refStep, out);                                         \
        return PRIM_OK;                                                                                          \
    }                                                                                                            \
    PrimStatus ComputeSad4x4_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,    \
                                    uint32_t* out, uint32_t) {                                                   \
        if (!src || !ref || !out) return PRIM_ERR_NULL_POINTER;                                                  \
        *out = ComputeSad4x4Kernel_##Slot(src, srcStep, ref, refStep);                                           \
        return PRIM_OK;                                                                                          \
    }                                                                                                            \
    PrimStatus ComputeSadSplit8x8_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* ref,                \
                                         int32_t refStep, uint16_t* out, uint32_t) {                             \
        if (!src || !ref || !out) return PRIM_ERR_NULL_POINTER;                                                  \
        ComputeSadSplit8x8Kernel_##Slot(src, srcStep, ref, refStep, out);                                        \
        return PRIM_OK;                                                                                          \
    }                                                                                                            \
    PrimStatus ComputeSadSplit4x4_##Slot(const uint8_t* src, int32_t srcStep, const uint8_t* ref,                \
                                         int32_t refStep, uint16_t* out, uint32_t) {                             \
        if (!src || !ref || !out) return PRIM_ERR_NULL_POINTER;                                                  \
        ComputeSadSplit4x4Kernel_##Slot(src, srcStep, ref, refStep, out);                                        \
        return PRIM_OK;                                                                                          \
    }
