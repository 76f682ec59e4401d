// Weighted bi-prediction, explicit and implicit forms. The 4-, 8- and 16-wide
// size kernels interleave the two sources in pairs and multiply-add them with
// (w1, w2); the others are plain integer code.
#include "mc/McVector128.h"
#include "mc/MotionCompensation.h"

namespace {

inline uint8_t ClipByte(int32_t v) {
    // Any bit above the low 8 set: 255 for a positive value, 0 for a negative.
    if (v & ~0xff) return v < 0 ? 0 : 255;
    return static_cast<uint8_t>(v);
}

template <bool Implicit>
inline int32_t WeightScalar(int32_t s1, int32_t s2, const WeightedBiPredParams* p) {
    if (Implicit) return ClipByte((s1 * p->w1 + s2 * p->w2 + 32) >> 6);
    return ClipByte(((s1 * p->w1 + s2 * p->w2 + (1 << p->logWD)) >> (p->logWD + 1)) + p->offset);
}

template <bool Implicit>
void GeneralKernel(const uint8_t* s1, const uint8_t* s2, uint8_t* dst, int32_t srcStep, int32_t dstStep,
                   const WeightedBiPredParams* p, int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y, s1 += srcStep, s2 += srcStep, dst += dstStep)
        for (int32_t x = 0; x < width; ++x) dst[x] = static_cast<uint8_t>(WeightScalar<Implicit>(s1[x], s2[x], p));
}

// Up to 8 samples: pairs (s1, s2) against (w1, w2) in 32-bit sums.
template <bool Implicit, int N>
inline void WeightGroup(const uint8_t* a, const uint8_t* b, uint8_t* dst, const WeightedBiPredParams* p) {
    const __m128i pairs = _mm_unpacklo_epi8(V128::LoadBytes<N>(a), V128::LoadBytes<N>(b));
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(p->w2) << 16) |
                                                                (static_cast<uint32_t>(p->w1) & 0xffff)));
    __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), weights);
    __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), weights);
    if (Implicit) {
        const __m128i round = _mm_set1_epi32(32);
        lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 6);
        hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 6);
    } else {
        const __m128i round = _mm_set1_epi32(1 << p->logWD), shift = _mm_cvtsi32_si128(p->logWD + 1);
        const __m128i offset = _mm_set1_epi32(p->offset);
        lo = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(lo, round), shift), offset);
        hi = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(hi, round), shift), offset);
    }
    const __m128i words = _mm_packs_epi32(lo, hi);
    V128::StoreBytes<N>(dst, _mm_packus_epi16(words, words));
}

template <bool Implicit, int W, int H>
void SizeKernel(const uint8_t* s1, const uint8_t* s2, uint8_t* dst, int32_t srcStep, int32_t dstStep,
                const WeightedBiPredParams* p, int32_t, int32_t) {
    if constexpr (W == 2) {
        GeneralKernel<Implicit>(s1, s2, dst, srcStep, dstStep, p, W, H);
    } else {
        constexpr int N = W < 8 ? W : 8;
        for (int y = 0; y < H; ++y, s1 += srcStep, s2 += srcStep, dst += dstStep)
            for (int x = 0; x < W; x += N) WeightGroup<Implicit, N>(s1 + x, s2 + x, dst + x, p);
    }
}

#define MC_WEIGHTED_FORM(I)                                                                                        \
    SizeKernel<I, 2, 2>, SizeKernel<I, 2, 4>, GeneralKernel<I>, GeneralKernel<I>, SizeKernel<I, 4, 2>,            \
        SizeKernel<I, 4, 4>, SizeKernel<I, 4, 8>, GeneralKernel<I>, GeneralKernel<I>, SizeKernel<I, 8, 4>,        \
        SizeKernel<I, 8, 8>, SizeKernel<I, 8, 16>, GeneralKernel<I>, GeneralKernel<I>, SizeKernel<I, 16, 8>,      \
        SizeKernel<I, 16, 16>

}  // namespace

// Nothing in the encoder reads this table: its bi-predictions use AverageBlocks.
const WeightedBiPredKernel WeightedBiPredKernels_SSE2[32] = {MC_WEIGHTED_FORM(false), MC_WEIGHTED_FORM(true)};
#undef MC_WEIGHTED_FORM
