#pragma once
// The 4x4 residual on 128-bit registers, two rows a register, for the SSE2
// and SSE3 slots: 4-byte loads only and no LoadU, so the one-block transform
// chain and the 4x4 prediction add take it as the residual kernels do.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace {

// Two rows of 4 bytes, widened to 16 bits: first's in the low half.
inline __m128i LoadRows4(const uint8_t* first, const uint8_t* second) {
    int32_t a, b;
    std::memcpy(&a, first, 4);
    std::memcpy(&b, second, 4);
    return _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)), _mm_setzero_si128());
}

// Rows 0 and 1 of src - pred.
inline __m128i ResidualRowPair(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep) {
    return _mm_sub_epi16(LoadRows4(src, src + srcStep), LoadRows4(pred, pred + predStep));
}

inline void Residual4x4Sse2(const uint8_t* src, int32_t srcStep, const uint8_t* pred, int32_t predStep,
                            int16_t* residual, int32_t residualStep) {
    uint8_t* out = reinterpret_cast<uint8_t*>(residual);
#pragma GCC unroll 2
    for (int r = 0; r < 4; r += 2) {
        const __m128i d = ResidualRowPair(src, srcStep, pred, predStep);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), d);
        _mm_storeh_pd(reinterpret_cast<double*>(out + residualStep), _mm_castsi128_pd(d));
        src += 2 * static_cast<ptrdiff_t>(srcStep);
        pred += 2 * static_cast<ptrdiff_t>(predStep);
        out += 2 * static_cast<ptrdiff_t>(residualStep);
    }
}

}  // namespace
