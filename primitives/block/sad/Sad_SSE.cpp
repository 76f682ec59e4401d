// SSE slot: 64-bit MMX registers with the SSE integer instructions (psadbw,
// pavgb) on 8 bytes; every path ends with _mm_empty().
//
// The file is built without SSE2, headers included (integer code only):
// with it, the compiler moved each psadbw result through the stack into an
// xmm register to add it there, and helpers built with it could not be
// inlined here.
#pragma GCC push_options
#pragma GCC target("no-sse2")

#include "block/memory/Memory.h"
#include "block/sad/Sad.h"
#include "block/sad/SadPatternStepBody.h"

#include <cstddef>
#include <cstring>
#include <mmintrin.h>
#include <type_traits>
#include <xmmintrin.h>

namespace {

enum Cell { kFull = 0, kHalfV = 1, kHalfH = 2, kHalfHV = 3 };

inline __m64 Load8(const uint8_t* p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}
inline __m64 Load4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si64(v);
}

// Four-sample average in 16-bit lanes: (a + b + c + d + 2) >> 2, exact.
inline __m64 Average4(__m64 a, __m64 b, __m64 c, __m64 d) {
    const __m64 zero = _mm_setzero_si64();
    const __m64 two = _mm_set1_pi16(2);
    __m64 lo = _mm_add_pi16(_mm_add_pi16(_mm_unpacklo_pi8(a, zero), _mm_unpacklo_pi8(b, zero)),
                            _mm_add_pi16(_mm_unpacklo_pi8(c, zero), _mm_unpacklo_pi8(d, zero)));
    __m64 hi = _mm_add_pi16(_mm_add_pi16(_mm_unpackhi_pi8(a, zero), _mm_unpackhi_pi8(b, zero)),
                            _mm_add_pi16(_mm_unpackhi_pi8(c, zero), _mm_unpackhi_pi8(d, zero)));
    lo = _mm_srli_pi16(_mm_add_pi16(lo, two), 2);
    hi = _mm_srli_pi16(_mm_add_pi16(hi, two), 2);
    return _mm_packs_pu16(lo, hi);
}

// The 8 predicted samples at r (row step refStep) for a cell.
template <int Mode>
inline __m64 Predict8(const uint8_t* r, ptrdiff_t refStep) {
    if (Mode == kFull) return Load8(r);
    if (Mode == kHalfV) return _mm_avg_pu8(Load8(r), Load8(r + refStep));
    if (Mode == kHalfH) return _mm_avg_pu8(Load8(r), Load8(r + 1));
    return Average4(Load8(r), Load8(r + 1), Load8(r + refStep), Load8(r + refStep + 1));
}

template <int N, int Mode>
void SadModeSse(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep, uint32_t* out) {
    if (Mode == kFull) {  // every row written out, the two halves in two sums
        __m64 left = _mm_setzero_si64(), right = _mm_setzero_si64();
#pragma GCC unroll 16
        for (int y = 0; y < N; ++y, src += srcStep, ref += refStep) {
            left = _mm_add_pi16(left, _mm_sad_pu8(Load8(src), Load8(ref)));
            if (N == 16) right = _mm_add_pi16(right, _mm_sad_pu8(Load8(src + 8), Load8(ref + 8)));
        }
        *out = static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_add_pi16(left, right))) & 0xffff;
        _mm_empty();
        return;
    }
    __m64 acc = _mm_setzero_si64();  // 16-bit lane: at most 65280
    for (int y = 0; y < N; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStep;
        const uint8_t* r = ref + static_cast<ptrdiff_t>(y) * refStep;
        for (int x = 0; x < N; x += 8) acc = _mm_add_pi16(acc, _mm_sad_pu8(Load8(s + x), Predict8<Mode>(r + x, refStep)));
    }
    *out = static_cast<uint32_t>(_mm_cvtsi64_si32(acc)) & 0xffff;
    _mm_empty();
}

}  // namespace

#define PRIM_SAD_SSE_KERNEL(Size, N, Name, Mode)                                                         \
    void ComputeSad##Size##Name##Kernel_SSE(const uint8_t* src, int32_t srcStep, const uint8_t* ref,   \
                                            int32_t refStep, uint32_t* out) {                          \
        SadModeSse<N, Mode>(src, srcStep, ref, refStep, out);                                          \
    }
PRIM_SAD_SSE_KERNEL(16x16, 16, Full, kFull)
PRIM_SAD_SSE_KERNEL(16x16, 16, HalfV, kHalfV)
PRIM_SAD_SSE_KERNEL(16x16, 16, HalfH, kHalfH)
PRIM_SAD_SSE_KERNEL(16x16, 16, HalfHV, kHalfHV)
PRIM_SAD_SSE_KERNEL(8x8, 8, Full, kFull)
PRIM_SAD_SSE_KERNEL(8x8, 8, HalfV, kHalfV)
PRIM_SAD_SSE_KERNEL(8x8, 8, HalfH, kHalfH)
PRIM_SAD_SSE_KERNEL(8x8, 8, HalfHV, kHalfHV)

const SadModeKernel Sad16x16ModeKernels_SSE[kSadModeCells] = {
    ComputeSad16x16FullKernel_SSE, ComputeSad16x16HalfVKernel_SSE, ComputeSad16x16HalfHKernel_SSE,
    ComputeSad16x16HalfHVKernel_SSE};
const SadModeKernel Sad8x8ModeKernels_SSE[kSadModeCells] = {ComputeSad8x8FullKernel_SSE, ComputeSad8x8HalfVKernel_SSE,
                                                            ComputeSad8x8HalfHKernel_SSE,
                                                            ComputeSad8x8HalfHVKernel_SSE};

uint32_t ComputeSad4x4Kernel_SSE(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep) {
    __m64 acc = _mm_setzero_si64();
    for (int y = 0; y < 4; ++y, src += srcStep, ref += refStep) acc = _mm_add_pi16(acc, _mm_sad_pu8(Load4(src), Load4(ref)));
    const uint32_t sad = static_cast<uint32_t>(_mm_cvtsi64_si32(acc)) & 0xffff;
    _mm_empty();
    return sad;
}

PrimStatus ComputeSad16x16_SSE(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                               uint32_t* out, uint32_t mode) {
    if (!src || !ref || !out) return PRIM_ERR_NULL_POINTER;
    uint32_t cell;
    if (!SadModeCell(mode, &cell)) return PRIM_ERR_OUT_OF_RANGE;
    Sad16x16ModeKernels_SSE[cell](src, srcStep, ref, refStep, out);
    return PRIM_OK;
}

PrimStatus ComputeSad8x8_SSE(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                             uint32_t* out, uint32_t mode) {
    if (!src || !ref || !out) return PRIM_ERR_NULL_POINTER;
    uint32_t cell;
    if (!SadModeCell(mode, &cell)) return PRIM_ERR_OUT_OF_RANGE;
    Sad8x8ModeKernels_SSE[cell](src, srcStep, ref, refStep, out);
    return PRIM_OK;
}

PrimStatus ComputeSad4x4_SSE(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                             uint32_t* out, uint32_t /*mode*/) {
    if (!src || !ref || !out) return PRIM_ERR_NULL_POINTER;
    *out = ComputeSad4x4Kernel_SSE(src, srcStep, ref, refStep);
    return PRIM_OK;
}

namespace {

// The rows of a 16-wide source and reference block of one row step, one at a
// time: the psadbw of each 8-byte half into its own accumulator. One pointer
// walks the reference, the source lies at its distance from it: in a loop
// over reference blocks both change with the block, so the compiler keeps
// no source row addresses on the stack.
struct SplitRows {
    SplitRows(const uint8_t* src, const uint8_t* r, int32_t s) : ref(r), toSource(src - r), step(s) {}
    const uint8_t* ref;
    ptrdiff_t toSource;
    ptrdiff_t step;
    [[gnu::always_inline]] inline void Four(__m64& left, __m64& right) {
#pragma GCC unroll 4
        for (int y = 0; y < 4; ++y, ref += step) {
            left = _mm_add_pi16(left, _mm_sad_pu8(Load8(ref), Load8(ref + toSource)));
            right = _mm_add_pi16(right, _mm_sad_pu8(Load8(ref + 8), Load8(ref + toSource + 8)));
        }
    }
};
// The same rows of a source and a reference block of row steps of their own
// (a reference formed in a buffer of 16-byte rows, say).
template <typename SourceStep>
struct SeparateSplitRows {
    SeparateSplitRows(const uint8_t* s, SourceStep sStep, const uint8_t* r, int32_t rStep)
        : ref(r), src(s), refStep(rStep), srcStep(sStep) {}
    const uint8_t* ref;
    const uint8_t* src;
    ptrdiff_t refStep;
    SourceStep srcStep;
    [[gnu::always_inline]] inline void Four(__m64& left, __m64& right) {
#pragma GCC unroll 4
        for (int y = 0; y < 4; ++y, ref += refStep, src += srcStep) {
            left = _mm_add_pi16(left, _mm_sad_pu8(Load8(ref), Load8(src)));
            right = _mm_add_pi16(right, _mm_sad_pu8(Load8(ref + 8), Load8(src + 8)));
        }
    }
};
// The rows of a reference block and of a source of 16-byte rows one after
// another (a pattern step's), two at a time: the reference's second row one
// step past its pointer, which one lea advances past both (a pair of rows
// costs eight loads and psadbw, their adds and that lea).
struct PackedSplitRows {
    PackedSplitRows(const uint8_t* s, const uint8_t* r, int32_t rStep) : ref(r), src(s), step(rStep) {}
    const uint8_t* ref;
    const uint8_t* src;
    ptrdiff_t step;
    [[gnu::always_inline]] inline void Four(__m64& left, __m64& right) {
#pragma GCC unroll 2
        for (int y = 0; y < 4; y += 2, src += 32) {
            left = _mm_add_pi16(left, _mm_sad_pu8(Load8(ref), Load8(src)));
            right = _mm_add_pi16(right, _mm_sad_pu8(Load8(ref + 8), Load8(src + 8)));
            left = _mm_add_pi16(left, _mm_sad_pu8(Load8(ref + step), Load8(src + 16)));
            right = _mm_add_pi16(right, _mm_sad_pu8(Load8(ref + step + 8), Load8(src + 24)));
            AdvanceTwoRows(ref, step);
        }
    }
};
// The low 32 bits of a sum of psadbw accumulators (each a 16-bit value).
inline uint32_t Low32(__m64 v) { return static_cast<uint32_t>(_mm_cvtsi64_si32(v)); }

// The split SADs of one block (rows advanced by the caller's step, a band of
// four rows at a time) held against bound after each band: false, with
// nothing written, once the partial sum reaches it; else the four SADs and
// their sum.
template <typename Rows>
[[gnu::always_inline]] inline bool BoundedSplit(Rows rows, uint32_t bound, uint16_t* out, uint32_t* sum) {
    __m64 tl = _mm_setzero_si64(), tr = _mm_setzero_si64();
    rows.Four(tl, tr);
    if (Low32(_mm_add_pi16(tl, tr)) >= bound) return false;
    rows.Four(tl, tr);
    const __m64 top = _mm_add_pi16(tl, tr);
    if (Low32(top) >= bound) return false;
    __m64 bl = _mm_setzero_si64(), br = _mm_setzero_si64();
    rows.Four(bl, br);
    if (Low32(_mm_add_pi16(top, _mm_add_pi16(bl, br))) >= bound) return false;
    rows.Four(bl, br);
    const uint32_t total = Low32(_mm_add_pi16(top, _mm_add_pi16(bl, br)));
    if (total >= bound) return false;
    out[0] = static_cast<uint16_t>(Low32(tl));
    out[1] = static_cast<uint16_t>(Low32(tr));
    out[2] = static_cast<uint16_t>(Low32(bl));
    out[3] = static_cast<uint16_t>(Low32(br));
    *sum = total;
    return true;
}

}  // namespace

// The split SADs in one walk over the rows, with a bound no sum reaches.
PrimStatus ComputeSadSplit8x8_SSE(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                  uint16_t* out, uint32_t /*mode*/) {
    if (!src || !ref || !out) return PRIM_ERR_NULL_POINTER;
    uint32_t sum;
    if (srcStep == refStep) BoundedSplit(SplitRows(src, ref, srcStep), 0xFFFFFFFFu, out, &sum);
    else BoundedSplit(SeparateSplitRows<ptrdiff_t>(src, srcStep, ref, refStep), 0xFFFFFFFFu, out, &sum);
    _mm_empty();
    return PRIM_OK;
}

PrimStatus ComputeSadSplit8x8Bounded_SSE(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                         uint16_t* out, uint32_t bound) {
    if (srcStep != refStep) {
        const PrimStatus status = ComputeSadSplit8x8_SSE(src, srcStep, ref, refStep, out, 0);
        if (status == PRIM_OK) ApplySadBound(out, bound);
        return status;
    }
    if (!src || !ref || !out) return PRIM_ERR_NULL_POINTER;
    uint32_t sum;
    if (!BoundedSplit(SplitRows(src, ref, srcStep), bound, out, &sum)) out[0] = out[1] = out[2] = out[3] = 0xFFFF;
    _mm_empty();
    return PRIM_OK;
}

void FindCheapestSadSplit8x8Kernel_SSE(const uint8_t* src, int32_t step, const uint8_t* ref, const int32_t* offsets,
                                       const uint32_t* costs, int32_t count, SadSplitChoice* choice) {
    uint32_t beat = choice->beat;
    int32_t index = -1;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t cost = costs[i];
        if (cost >= beat) continue;
        uint32_t sum;
        if (!BoundedSplit(SplitRows(src, ref + offsets[i], step), beat - cost, choice->sad8x8, &sum)) continue;
        beat = cost + sum;
        index = i;
    }
    _mm_empty();
    choice->beat = beat;
    choice->index = index;
}

namespace {

// The split SADs of a pattern step's block held against bound after 8 rows
// (with CheckAfter8) and after 16 only, as the SSE2 and SSE3 steps are: the
// checks after 4 and 12 rows went either way too often, and a step without
// them took a seventh less time (the cross's without the check after 8 rows
// too, as there).
template <bool CheckAfter8, typename Rows>
[[gnu::always_inline]] inline bool HalvesBoundedSplit(Rows rows, uint32_t bound, uint16_t* out, uint32_t* sum) {
    __m64 tl = _mm_setzero_si64(), tr = _mm_setzero_si64();
    rows.Four(tl, tr);
    rows.Four(tl, tr);
    const __m64 top = _mm_add_pi16(tl, tr);
    if (CheckAfter8 && Low32(top) >= bound) return false;
    __m64 bl = _mm_setzero_si64(), br = _mm_setzero_si64();
    rows.Four(bl, br);
    rows.Four(bl, br);
    const uint32_t total = Low32(_mm_add_pi16(top, _mm_add_pi16(bl, br)));
    if (total >= bound) return false;
    out[0] = static_cast<uint16_t>(Low32(tl));
    out[1] = static_cast<uint16_t>(Low32(tr));
    out[2] = static_cast<uint16_t>(Low32(bl));
    out[3] = static_cast<uint16_t>(Low32(br));
    *sum = total;
    return true;
}

}  // namespace

uint32_t ComputeSad16x16SharedStepKernel_SSE(const uint8_t* src, int32_t step, const uint8_t* ref,
                                             uint16_t* quarters) {
    uint32_t sum = 0;  // the split always writes it; the compiler cannot see that no sum reaches the bound
    HalvesBoundedSplit<false>(SplitRows(src, ref, step), 0xFFFFFFFFu, quarters, &sum);
    _mm_empty();
    return sum;
}

namespace {

template <const auto& Offsets, bool ThenCross = false>
void PatternStepSse(SadPatternStep* s) {
    constexpr bool kCheckAfter8 = sizeof Offsets / sizeof Offsets[0] > 4;
    const uint8_t* const src = s->src;
    const int32_t step = s->step;
    FindCheapestSadOnPatternBody<Offsets, ThenCross>(
        s,
        [&](const uint8_t* block, int32_t, uint32_t bound, uint16_t* out, uint32_t* sum) __attribute__((always_inline)) {
            return HalvesBoundedSplit<kCheckAfter8>(PackedSplitRows(src, block, step), bound, out, sum);
        },
        [&](const uint8_t* block, int32_t, uint32_t bound, uint16_t* out, uint32_t* sum) __attribute__((always_inline)) {
            return HalvesBoundedSplit<false>(PackedSplitRows(src, block, step), bound, out, sum);
        });
    _mm_empty();
}

}  // namespace

PRIM_DEFINE_PATTERN_STEPS(SSE, PatternStepSse)

PrimStatus FindCheapestSadSplit8x8_SSE(const uint8_t* src, int32_t step, const uint8_t* ref, const int32_t* offsets,
                                       const uint32_t* costs, int32_t count, SadSplitChoice* choice) {
    const PrimStatus status = CheckFindCheapestArguments(src, ref, offsets, costs, count, choice);
    if (status != PRIM_OK) return status;
    FindCheapestSadSplit8x8Kernel_SSE(src, step, ref, offsets, costs, count, choice);
    return PRIM_OK;
}

namespace {

// The SAD against the average of two references, a row at a time.
uint32_t SadAverageRows(const uint8_t* src, int32_t srcStep, const uint8_t* a, const uint8_t* b, int32_t refStep,
                        int32_t width, int32_t height) {
    __m64 acc = _mm_setzero_si64();
    for (int32_t y = 0; y < height; ++y, src += srcStep, a += refStep, b += refStep) {
        if (width == 4) {
            acc = _mm_add_pi32(acc, _mm_sad_pu8(Load4(src), _mm_avg_pu8(Load4(a), Load4(b))));
            continue;
        }
        for (int32_t x = 0; x < width; x += 8)
            acc = _mm_add_pi32(acc, _mm_sad_pu8(Load8(src + x), _mm_avg_pu8(Load8(a + x), Load8(b + x))));
    }
    return static_cast<uint32_t>(_mm_cvtsi64_si32(acc));
}

// The same SAD when the source and the references share one row step (the
// refinement's case): one index for all three blocks and every row written
// out; _mm_empty() is the caller's.
template <int Width, int Height>
inline uint32_t SharedStepSadAverage(const uint8_t* src, int32_t step, const uint8_t* a, const uint8_t* b) {
    __m64 acc0 = _mm_setzero_si64(), acc1 = _mm_setzero_si64();
    ptrdiff_t at = 0;
#pragma GCC unroll 16
    for (int y = 0; y < Height; ++y, at += step) {
        if (Width == 4) {
            acc0 = _mm_add_pi32(acc0, _mm_sad_pu8(Load4(src + at), _mm_avg_pu8(Load4(a + at), Load4(b + at))));
            continue;
        }
        acc0 = _mm_add_pi32(acc0, _mm_sad_pu8(Load8(src + at), _mm_avg_pu8(Load8(a + at), Load8(b + at))));
        if (Width == 16)
            acc1 = _mm_add_pi32(acc1, _mm_sad_pu8(Load8(src + at + 8), _mm_avg_pu8(Load8(a + at + 8), Load8(b + at + 8))));
    }
    return static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_add_pi32(acc0, acc1)));
}
// In a leaf function per size.
template <int Width, int Height>
[[gnu::noipa]] PrimStatus SadAverageBlock(const uint8_t* src, int32_t step, const uint8_t* a, const uint8_t* b,
                                          int32_t, int32_t, int32_t, uint32_t* sad) {
    *sad = SharedStepSadAverage<Width, Height>(src, step, a, b);
    _mm_empty();
    return PRIM_OK;
}

template <int Width>
PrimStatus SadAverageOfHeight(const uint8_t* src, int32_t step, const uint8_t* a, const uint8_t* b, int32_t refStep,
                              int32_t width, int32_t height, uint32_t* sad) {
    if (height == 16) return SadAverageBlock<Width, 16>(src, step, a, b, refStep, width, height, sad);
    if (height == 8) return SadAverageBlock<Width, 8>(src, step, a, b, refStep, width, height, sad);
    return SadAverageBlock<Width, 4>(src, step, a, b, refStep, width, height, sad);
}

}  // namespace

// Eight bytes (or four) a step: pavgb then psadbw.
PrimStatus ComputeSadAverage_SSE(const uint8_t* src, int32_t srcStep, const uint8_t* a, const uint8_t* b,
                                 int32_t refStep, int32_t width, int32_t height, uint32_t* sad) {
    if (!src || !a || !b || !sad) return PRIM_ERR_NULL_POINTER;
    if (!SadAverageSize(width) || !SadAverageSize(height)) return PRIM_ERR_SIZE;
    if (srcStep == refStep && width == 16 && height == 16) {  // the refinement's case, in place
        *sad = SharedStepSadAverage<16, 16>(src, srcStep, a, b);
        _mm_empty();
        return PRIM_OK;
    }
    if (srcStep == refStep) {
        if (width == 16) return SadAverageOfHeight<16>(src, srcStep, a, b, refStep, width, height, sad);
        if (width == 8) return SadAverageOfHeight<8>(src, srcStep, a, b, refStep, width, height, sad);
        return SadAverageOfHeight<4>(src, srcStep, a, b, refStep, width, height, sad);
    }
    *sad = SadAverageRows(src, srcStep, a, b, refStep, width, height);
    _mm_empty();
    return PRIM_OK;
}

PrimStatus ComputeSadSplit4x4_SSE(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                  uint16_t* out, uint32_t /*mode*/) {
    if (!src || !ref || !out) return PRIM_ERR_NULL_POINTER;
    Zero16_SSE(out, 16);
    for (int y = 0; y < 16; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStep;
        const uint8_t* r = ref + static_cast<ptrdiff_t>(y) * refStep;
        for (int bx = 0; bx < 4; ++bx) {
            const int sad = _mm_cvtsi64_si32(_mm_sad_pu8(Load4(s + 4 * bx), Load4(r + 4 * bx)));
            out[4 * (y / 4) + bx] = static_cast<uint16_t>(out[4 * (y / 4) + bx] + sad);
        }
    }
    _mm_empty();
    return PRIM_OK;
}

#pragma GCC pop_options
