// Residual against a full- or half-sample prediction: plain integer kernels
// shared by every slot, one table per block size.
#include "mc/MotionCompensation.h"

#include <cstddef>

namespace {

// A rounding of 0 rounds halves up and 1 rounds them down: samples 3 and 4 give (3 + 4 + 1) / 2 =
// 4 or (3 + 4) / 2 = 3. The full-sample mode ignores it. The vertical modes read one row below the
// block and the horizontal ones one column to its right, so the reference must be readable there.
template <int Mode>
inline int32_t Predict(const uint8_t* r, int32_t step, int32_t x, int32_t rounding) {
    // Truncating division, as the dividends may go negative for other rounding values.
    if constexpr (Mode == HALF_SAMPLE_FULL) return r[x];
    else if constexpr (Mode == HALF_SAMPLE_V) return (r[x] + r[x + step] + 1 - rounding) / 2;
    else if constexpr (Mode == HALF_SAMPLE_H) return (r[x] + r[x + 1] + 1 - rounding) / 2;
    else return (r[x] + r[x + 1] + r[x + step] + r[x + step + 1] + 2 - rounding) / 4;
}

// Steps of the int16_t planes count bytes, not elements: a packed row of 8 values has a step of
// 16. Adding the step to the typed pointer directly would move twice as far.
template <typename T>
inline T* Advance(T* p, int32_t bytes) {
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) + static_cast<ptrdiff_t>(bytes));
}

// Writes source minus prediction and, when predCopy is set, the prediction itself widened to 16
// bits. With a rounding of 0 or 1 the prediction stays within 0 to 255, so the residual lies
// within -255 to 255 and the narrowing loses nothing.
template <int W, int H, int Mode>
void UniKernel(const uint8_t* ref, int32_t refStep, const uint8_t* src, int32_t srcStep, int16_t* residual,
               int32_t residualStep, int16_t* predCopy, int32_t predCopyStep, int32_t rounding) {
    for (int y = 0; y < H; ++y, ref += refStep, src += srcStep, residual = Advance(residual, residualStep)) {
        // Holds the row's prediction so that the optional copy need not compute it again.
        int32_t p[W];
        for (int x = 0; x < W; ++x) {
            p[x] = Predict<Mode>(ref, refStep, x, rounding);
            residual[x] = static_cast<int16_t>(src[x] - p[x]);
        }
        // The pointer moves only inside this test. Advancing a null predCopy would make it
        // non-null, and the next row would be written through it.
        if (predCopy) {
            for (int x = 0; x < W; ++x) predCopy[x] = static_cast<int16_t>(p[x]);
            predCopy = Advance(predCopy, predCopyStep);
        }
    }
}

// Residual against the rounding average of two predictions.
template <int W, int H, int Mode1, int Mode2>
void BiKernel(const uint8_t* ref1, int32_t ref1Step, const uint8_t* ref2, int32_t ref2Step, const uint8_t* src,
              int32_t srcStep, int16_t* residual, int32_t residualStep, int32_t rounding) {
    // Doubling the source keeps the half until the final shift, which rounds toward minus infinity
    // and so rounds the average of the predictions up. With source 10 and predictions 3 and 4 this
    // is (20 - 7) >> 1 = 6, the same as 10 - 4.
    for (int y = 0; y < H; ++y, ref1 += ref1Step, ref2 += ref2Step, src += srcStep,
             residual = Advance(residual, residualStep))
        for (int x = 0; x < W; ++x)
            residual[x] = static_cast<int16_t>(
                (2 * src[x] - Predict<Mode1>(ref1, ref1Step, x, rounding) - Predict<Mode2>(ref2, ref2Step, x, rounding)) >>
                1);
}

// Four equal cells for each mode, because the table index carries the mode in steps of 4. The
// kernel tests predCopy itself, so the cells with and without a copy can be the same.
#define MC_UNI4(W, H, M) UniKernel<W, H, M>, UniKernel<W, H, M>, UniKernel<W, H, M>, UniKernel<W, H, M>
// The first reference's mode changes fastest and the second's picks the row. Modes 8 and 4 are
// therefore cell 4 + 8 / 4 = 6 of the bi-predicted half.
#define MC_BI_ROW(W, H, M2) \
    BiKernel<W, H, 0, M2>, BiKernel<W, H, 4, M2>, BiKernel<W, H, 8, M2>, BiKernel<W, H, 12, M2>
#define MC_RESIDUAL_TABLE(W, H)                                                             \
    {{MC_UNI4(W, H, 0), MC_UNI4(W, H, 4), MC_UNI4(W, H, 8), MC_UNI4(W, H, 12)},            \
     {MC_BI_ROW(W, H, 0), MC_BI_ROW(W, H, 4), MC_BI_ROW(W, H, 8), MC_BI_ROW(W, H, 12)}}

}  // namespace

// The named 8 x 8 kernels take the reference before the source, and q may be null when no copy is
// wanted.
void ComputeMcResidual8x8FullKernel(const uint8_t* r, int32_t rs, const uint8_t* s, int32_t ss, int16_t* d,
                                    int32_t ds, int16_t* q, int32_t qs, int32_t rounding) {
    UniKernel<8, 8, HALF_SAMPLE_FULL>(r, rs, s, ss, d, ds, q, qs, rounding);
}
void ComputeMcResidual8x8HalfVKernel(const uint8_t* r, int32_t rs, const uint8_t* s, int32_t ss, int16_t* d,
                                     int32_t ds, int16_t* q, int32_t qs, int32_t rounding) {
    UniKernel<8, 8, HALF_SAMPLE_V>(r, rs, s, ss, d, ds, q, qs, rounding);
}
void ComputeMcResidual8x8HalfHKernel(const uint8_t* r, int32_t rs, const uint8_t* s, int32_t ss, int16_t* d,
                                     int32_t ds, int16_t* q, int32_t qs, int32_t rounding) {
    UniKernel<8, 8, HALF_SAMPLE_H>(r, rs, s, ss, d, ds, q, qs, rounding);
}
void ComputeMcResidual8x8HalfHVKernel(const uint8_t* r, int32_t rs, const uint8_t* s, int32_t ss, int16_t* d,
                                      int32_t ds, int16_t* q, int32_t qs, int32_t rounding) {
    UniKernel<8, 8, HALF_SAMPLE_HV>(r, rs, s, ss, d, ds, q, qs, rounding);
}

// Sizes are named columns first: 16x8 is 16 wide and 8 rows high.
const McResidualKernelTable McResidualKernels16x16 = MC_RESIDUAL_TABLE(16, 16);
const McResidualKernelTable McResidualKernels16x8 = MC_RESIDUAL_TABLE(16, 8);
const McResidualKernelTable McResidualKernels8x16 = MC_RESIDUAL_TABLE(8, 16);
const McResidualKernelTable McResidualKernels8x4 = MC_RESIDUAL_TABLE(8, 4);
// The same layout as MC_RESIDUAL_TABLE, with the named kernels in the single-reference half. The
// order must stay full, V, H, HV to match the mode values 0, 4, 8 and 12.
const McResidualKernelTable McResidualKernels8x8 = {
    {ComputeMcResidual8x8FullKernel, ComputeMcResidual8x8FullKernel, ComputeMcResidual8x8FullKernel,
     ComputeMcResidual8x8FullKernel, ComputeMcResidual8x8HalfVKernel, ComputeMcResidual8x8HalfVKernel,
     ComputeMcResidual8x8HalfVKernel, ComputeMcResidual8x8HalfVKernel, ComputeMcResidual8x8HalfHKernel,
     ComputeMcResidual8x8HalfHKernel, ComputeMcResidual8x8HalfHKernel, ComputeMcResidual8x8HalfHKernel,
     ComputeMcResidual8x8HalfHVKernel, ComputeMcResidual8x8HalfHVKernel, ComputeMcResidual8x8HalfHVKernel,
     ComputeMcResidual8x8HalfHVKernel},
    {MC_BI_ROW(8, 8, 0), MC_BI_ROW(8, 8, 4), MC_BI_ROW(8, 8, 8), MC_BI_ROW(8, 8, 12)}};

namespace {
// predCopy is optional and left out of the null test. The rounding value is passed on unchecked.
PrimStatus ComputeMcResidual8x8Any(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep,
                                   int16_t* residual, int32_t residualStep, int16_t* predCopy, int32_t predCopyStep,
                                   HalfSampleMode mode, int32_t rounding) {
    if (!src || !ref || !residual) return PRIM_ERR_NULL_POINTER;
    // Masking with 12 leaves 0, 4, 8 or 12, so the index stays at 13 or below whatever other bits
    // the mode carries. HALF_SAMPLE_H with a copy gives 8 + 1 = 9, a horizontal kernel.
    const uint32_t cell = (mode & 12) + (predCopy ? 1 : 0);
    // Source and reference change places here: the entries take the source first, the kernels the
    // reference.
    McResidualKernels8x8.uni[cell](ref, refStep, src, srcStep, residual, residualStep, predCopy, predCopyStep,
                                   rounding);
    return PRIM_OK;
}
}  // namespace

// No SIMD: every slot runs the same integer kernels.
#define MC_RESIDUAL_ENTRY(Slot)                                                                                   \
    PrimStatus ComputeMcResidual8x8_##Slot(const uint8_t* s, int32_t ss, const uint8_t* r, int32_t rs, int16_t* d, \
                                           int32_t ds, int16_t* q, int32_t qs, HalfSampleMode m, int32_t rc) {     \
        return ComputeMcResidual8x8Any(s, ss, r, rs, d, ds, q, qs, m, rc);                                        \
    }
MC_RESIDUAL_ENTRY(Generic)
MC_RESIDUAL_ENTRY(SSE)
MC_RESIDUAL_ENTRY(SSE2)
MC_RESIDUAL_ENTRY(SSE3)
#undef MC_RESIDUAL_ENTRY
