// Plain reference of the luma quarter-sample interpolation (six-tap half
// samples, the centre from unrounded intermediates, rounded averages).
#include "mc/MotionCompensation.h"

namespace {

// The clamp has to come before the narrowing: the largest half sample, (10710 + 16) >> 5 = 335,
// would otherwise wrap to 79 instead of becoming 255.
inline uint8_t Clip1(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Stride 1 filters along a row, the source step down a column. The weights add up to 32, so a flat
// area of 100 sums to 3200, and (3200 + 16) >> 5 is 100 again.
inline int32_t Tap6(const uint8_t* p, int32_t stride) {
    return p[-2 * stride] - 5 * p[-stride] + 20 * p[0] + 20 * p[stride] - 5 * p[2 * stride] + p[3 * stride];
}

// Rows -2 to height + 2 of the source must be readable: the taps reach two rows above the block
// and three below its last row.
void FilterLumaVer6TapKernel_Generic(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep,
                                     int32_t width, int32_t height) {
    // A source row is read again for later output rows, so dst must not overlap src.
    for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep)
        for (int32_t x = 0; x < width; ++x) dst[x] = Clip1((Tap6(src + x, srcStep) + 16) >> 5);
}

// Here the margin is sideways: columns -2 to width + 2 of each source row.
void FilterLumaHor6TapKernel_Generic(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep,
                                     int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep)
        for (int32_t x = 0; x < width; ++x) dst[x] = Clip1((Tap6(src + x, 1) + 16) >> 5);
}

// dst is an operand as well as the result, so it must hold its samples before the call. Halves
// round up: 10 and 13 give 24 >> 1 = 12.
void AverageLumaBlocksKernel_Generic(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep,
                                     int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep)
        for (int32_t x = 0; x < width; ++x) dst[x] = static_cast<uint8_t>((src[x] + dst[x] + 1) >> 1);
}

// Takes the same arguments as the filters, so that it fits the kernel table.
void InterpolateLumaPos00Kernel_Generic(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep,
                                        int32_t width, int32_t height) {
    for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep)
        for (int32_t x = 0; x < width; ++x) dst[x] = src[x];
}

// The digits in a kernel's name are dx, then dy, in quarter samples.
void InterpolateLumaPos02Kernel_Generic(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep,
                                        int32_t width, int32_t height) {
    FilterLumaVer6TapKernel_Generic(src, dst, srcStep, dstStep, width, height);
}

void InterpolateLumaPos20Kernel_Generic(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep,
                                        int32_t width, int32_t height) {
    FilterLumaHor6TapKernel_Generic(src, dst, srcStep, dstStep, width, height);
}

// Half sample of one direction, then averaged with the full sample at
// (rowOffset, columnOffset).
template <bool Vertical, int RowOffset, int ColumnOffset>
void HalfThenAverage(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t width,
                     int32_t height) {
    // The half sample goes straight into dst because the average reads it from there, so the two
    // calls cannot change places.
    if (Vertical) FilterLumaVer6TapKernel_Generic(src, dst, srcStep, dstStep, width, height);
    else FilterLumaHor6TapKernel_Generic(src, dst, srcStep, dstStep, width, height);
    AverageLumaBlocksKernel_Generic(src + RowOffset * srcStep + ColumnOffset, dst, srcStep, dstStep, width, height);
}

void InterpolateLumaPos01Kernel_Generic(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t w, int32_t h) {
    HalfThenAverage<true, 0, 0>(s, d, ss, ds, w, h);
}
// Three quarters of a row down lies between the half sample and the full sample of the next row,
// hence row offset 1. Pos01 lies above the half sample and takes its own row.
void InterpolateLumaPos03Kernel_Generic(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t w, int32_t h) {
    HalfThenAverage<true, 1, 0>(s, d, ss, ds, w, h);
}
void InterpolateLumaPos10Kernel_Generic(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t w, int32_t h) {
    HalfThenAverage<false, 0, 0>(s, d, ss, ds, w, h);
}
// The same choice sideways: the full sample one column to the right.
void InterpolateLumaPos30Kernel_Generic(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t w, int32_t h) {
    HalfThenAverage<false, 0, 1>(s, d, ss, ds, w, h);
}

// b or s (row dy >> 1) into a local buffer, h or m (column dx >> 1) into the
// destination, then their average.
template <int Dx, int Dy>
void Diagonal(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t width, int32_t height) {
    // Holds the largest block, 16x16. Its rows are 16 bytes apart even when the block is narrower.
    uint8_t horizontal[16 * 16];
    // Dy 1 shifts to 0 and stays on the own row; Dy 3 shifts to 1 and takes the row below. Dx
    // picks the column of the vertical pass in the same way.
    FilterLumaHor6TapKernel_Generic(src + (Dy >> 1) * srcStep, horizontal, srcStep, 16, width, height);
    FilterLumaVer6TapKernel_Generic(src + (Dx >> 1), dst, srcStep, dstStep, width, height);
    AverageLumaBlocksKernel_Generic(horizontal, dst, 16, dstStep, width, height);
}

void InterpolateLumaPos11Kernel_Generic(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t w, int32_t h) {
    Diagonal<1, 1>(s, d, ss, ds, w, h);
}
void InterpolateLumaPos13Kernel_Generic(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t w, int32_t h) {
    Diagonal<1, 3>(s, d, ss, ds, w, h);
}
void InterpolateLumaPos31Kernel_Generic(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t w, int32_t h) {
    Diagonal<3, 1>(s, d, ss, ds, w, h);
}
void InterpolateLumaPos33Kernel_Generic(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t w, int32_t h) {
    Diagonal<3, 3>(s, d, ss, ds, w, h);
}

// j from the unrounded horizontal intermediates of rows -2..height+2; Dy 1
// and 3 average it with b of the own row or of the row below.
template <int Dy>
void CentreRows(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t width, int32_t height) {
    // Sixteen rows plus the five extra ones that the vertical taps need. Entry r holds source row
    // r - 2.
    int32_t b1[21][16];
    for (int32_t r = 0; r < height + 5; ++r)
        for (int32_t x = 0; x < width; ++x) b1[r][x] = Tap6(src + (r - 2) * srcStep + x, 1);
    for (int32_t y = 0; y < height; ++y, dst += dstStep) {
        for (int32_t x = 0; x < width; ++x) {
            // Output row y sits at b1[y + 2]. The result can reach 42 * 10710 + 10 * 2550 =
            // 475320, which needs 32 bits.
            const int32_t j1 = b1[y][x] - 5 * b1[y + 1][x] + 20 * b1[y + 2][x] + 20 * b1[y + 3][x] -
                               5 * b1[y + 4][x] + b1[y + 5][x];
            // Two passes of gain 32 make 1024, hence the shift by 10 with half of that added. A
            // flat area of 100 gives sums of 3200, then j1 = 102400, and 100 again.
            int32_t v = Clip1((j1 + 512) >> 10);
            // The stored sums also yield b without filtering again: Dy 1 reads entry y + 2, Dy 3
            // entry y + 3. It is rounded and clipped on its own before the average.
            if (Dy != 2) v = (v + Clip1((b1[y + 2 + (Dy >> 1)][x] + 16) >> 5) + 1) >> 1;
            dst[x] = static_cast<uint8_t>(v);
        }
    }
}

// j from the unrounded vertical intermediates of columns -2..width+2,
// averaged with h of the own column (Dx 1) or of the next one (Dx 3).
template <int Dx>
void CentreColumns(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t width,
                   int32_t height) {
    // One row of sums is enough, as each output row makes its own; 21 is the largest width plus
    // five.
    int32_t h1[21];
    for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) {
        for (int32_t c = 0; c < width + 5; ++c) h1[c] = Tap6(src + c - 2, srcStep);
        for (int32_t x = 0; x < width; ++x) {
            // Nothing has been rounded yet, so filtering columns first gives exactly the j of
            // CentreRows. This order is used because the sums then supply h for the average.
            const int32_t j1 = h1[x] - 5 * h1[x + 1] + 20 * h1[x + 2] + 20 * h1[x + 3] - 5 * h1[x + 4] + h1[x + 5];
            const int32_t j = Clip1((j1 + 512) >> 10);
            // h1[x + 2] is the own column, used for Dx 1; Dx 3 moves on to h1[x + 3].
            dst[x] = static_cast<uint8_t>((j + Clip1((h1[x + 2 + (Dx >> 1)] + 16) >> 5) + 1) >> 1);
        }
    }
}

void InterpolateLumaPos21Kernel_Generic(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t w, int32_t h) {
    CentreRows<1>(s, d, ss, ds, w, h);
}
void InterpolateLumaPos22Kernel_Generic(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t w, int32_t h) {
    CentreRows<2>(s, d, ss, ds, w, h);
}
void InterpolateLumaPos23Kernel_Generic(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t w, int32_t h) {
    CentreRows<3>(s, d, ss, ds, w, h);
}
void InterpolateLumaPos12Kernel_Generic(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t w, int32_t h) {
    CentreColumns<1>(s, d, ss, ds, w, h);
}
void InterpolateLumaPos32Kernel_Generic(const uint8_t* s, uint8_t* d, int32_t ss, int32_t ds, int32_t w, int32_t h) {
    CentreColumns<3>(s, d, ss, ds, w, h);
}

}  // namespace

// Indexed by dx * 4 + dy, so the order must stay: entry 6 is position (1, 2). The kernels check
// nothing themselves.
const LumaInterpKernelGeneric LumaInterpKernels_Generic[16] = {
    InterpolateLumaPos00Kernel_Generic, InterpolateLumaPos01Kernel_Generic, InterpolateLumaPos02Kernel_Generic,
    InterpolateLumaPos03Kernel_Generic, InterpolateLumaPos10Kernel_Generic, InterpolateLumaPos11Kernel_Generic,
    InterpolateLumaPos12Kernel_Generic, InterpolateLumaPos13Kernel_Generic, InterpolateLumaPos20Kernel_Generic,
    InterpolateLumaPos21Kernel_Generic, InterpolateLumaPos22Kernel_Generic, InterpolateLumaPos23Kernel_Generic,
    InterpolateLumaPos30Kernel_Generic, InterpolateLumaPos31Kernel_Generic, InterpolateLumaPos32Kernel_Generic,
    InterpolateLumaPos33Kernel_Generic};

// The first failing test decides the status, so a null pointer wins over a bad size. Whether the
// margins around the source block are readable is not tested and stays with the caller.
PrimStatus CheckInterpolateLumaArgs(const void* src, int32_t srcStep, const void* dst, int32_t dstStep, int32_t dx,
                                    int32_t dy, int32_t width, int32_t height) {
    if (!src || !dst) return PRIM_ERR_NULL_POINTER;
    // Together with the width test below, this also refuses zero and negative steps.
    if (srcStep < width || dstStep < width) return PRIM_ERR_STEP;
    if (dx < 0 || dx > 3 || dy < 0 || dy > 3) return PRIM_ERR_SUBPEL_OFFSET;
    if (height != 4 && height != 8 && height != 16) return PRIM_ERR_SIZE;
    // With both sides taken from 4, 8 and 16, a sum of 20 can only mean 4x16 or 16x4, which leaves
    // seven shapes.
    if (width != 4 && width != 8 && width != 16) return PRIM_ERR_SIZE;
    // 4x16 would overflow the centre kernels' row areas; 16x4 is no multiple
    // of the width-16 passes.
    if (width + height == 20) return PRIM_ERR_SIZE;
    return PRIM_OK;
}

// On an error dst is left untouched.
PrimStatus InterpolateLuma_Generic(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t dx,
                                   int32_t dy, int32_t width, int32_t height) {
    const PrimStatus status = CheckInterpolateLumaArgs(src, srcStep, dst, dstStep, dx, dy, width, height);
    if (status != PRIM_OK) return status;
    LumaInterpKernels_Generic[dx * 4 + dy](src, dst, srcStep, dstStep, width, height);
    return PRIM_OK;
}
