// The SSE slot's both-planes chroma steps: its 64-bit one-plane kernels
// twice, the constants looked up once.
// Built without SSE2, headers included: with it, the compiler moves the
// 64-bit values through xmm registers and the stack.
#pragma GCC push_options
#pragma GCC target("no-sse2")

#include "block/copy_region/CopyRegion.h"
#include "block/transform/TransformChromaSlot.h"
#include "block/transform/TransformDcKernelMmx.h"

namespace {

inline PrimStatus ForwardChromaDcsMmx(int16_t* dcLevels, int16_t* dcCoeffs, int32_t rounding, int32_t factor,
                                      int32_t qbits, int8_t* numNonZero) {
    const PrimStatus cb = ForwardTransformQuantChromaDc2x2Mmx(dcLevels, dcCoeffs, 1, rounding, factor, qbits, numNonZero);
    const PrimStatus cr =
        ForwardTransformQuantChromaDc2x2Mmx(dcLevels + 4, dcCoeffs + 4, 1, rounding, factor, qbits, numNonZero + 1);
    return cb != PRIM_OK ? cb : cr;
}

inline void DequantChromaDcsPlain(int16_t* dcLevels, int32_t qp) {
    DequantChromaDc2x2Plain(dcLevels, qp);
    DequantChromaDc2x2Plain(dcLevels + 4, qp);
}

// A plane whose DCs all round to 0 ((dc + 32) >> 6 in 16 bits, so dc in
// -32..31) keeps its prediction: a plain copy.
inline void AddChromaDcsMmx(const uint8_t* pred, int32_t predStep, const int16_t* dcs, uint8_t* cb, uint8_t* cr,
                            int32_t dstStep) {
    uint8_t* const dsts[2] = {cb, cr};
    for (int plane = 0; plane < 2; ++plane, pred += 8 * predStep, dcs += 4) {
        const uint32_t rounded = static_cast<uint32_t>(dcs[0] + 32) | static_cast<uint32_t>(dcs[1] + 32) |
                                 static_cast<uint32_t>(dcs[2] + 32) | static_cast<uint32_t>(dcs[3] + 32);
        if (rounded >= 64) {
            AddBlockDcsMmxN<2>(pred, predStep, dcs, dsts[plane], dstStep);
            continue;
        }
        CopyFixedBlock<8, 8>(pred, predStep, dsts[plane], dstStep);  // the prediction unchanged
    }
    _mm_empty();
}

}  // namespace

DEFINE_TRANSFORM_CHROMA_SLOT(SSE, ForwardChromaDcsMmx, DequantChromaDcsPlain, AddChromaDcsMmx,
                             DequantInverseTransformAdd4x4Mmx)

#pragma GCC pop_options
