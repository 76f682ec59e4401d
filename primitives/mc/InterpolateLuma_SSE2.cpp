// The luma kernel set of the SSE2 and SSE3 slots: one kernel per position
// and width, no branches on dx, dy or width in a kernel body; at width 16
// mirrored positions share a kernel that reads dx and dy from the record.
#include "mc/LumaInterpSimd.h"
#include "mc/McVector128.h"
#include "mc/MotionCompensation.h"

namespace {

// Unpacks the record for the shared template. Position and width come from the template arguments,
// so the record's dx, dy, width and height are not read here.
template <int Dx, int Dy, int W>
void LumaKernel(const LumaInterpKernelArgs* a, int32_t height) {
    InterpolateLumaSimd<V128, Dx, Dy, W>(a->src, a->srcStep, a->dst, a->dstStep, height);
}

// Pastes the arguments into the name: (2, 1, 8) defines InterpolateLumaPos21W8Kernel_SSE2. The
// table below builds the same names, so both macros must change together.
#define MC_LUMA_KERNEL(DX, DY, WIDTH)                                                        \
    void InterpolateLumaPos##DX##DY##W##WIDTH##Kernel_SSE2(const LumaInterpKernelArgs* a, \
                                                           int32_t height) {              \
        LumaKernel<DX, DY, WIDTH>(a, height);                                             \
    }
#define MC_LUMA_KERNELS_W4_W8(DX, DY) MC_LUMA_KERNEL(DX, DY, 4) MC_LUMA_KERNEL(DX, DY, 8)
// All sixteen positions get kernels of width 4 and 8. At width 16 only the five positions without
// a mirrored partner and with a filter are made here; the rest are written out below.
MC_LUMA_KERNELS_W4_W8(0, 0) MC_LUMA_KERNELS_W4_W8(0, 1) MC_LUMA_KERNELS_W4_W8(0, 2) MC_LUMA_KERNELS_W4_W8(0, 3)
MC_LUMA_KERNELS_W4_W8(1, 0) MC_LUMA_KERNELS_W4_W8(1, 1) MC_LUMA_KERNELS_W4_W8(1, 2) MC_LUMA_KERNELS_W4_W8(1, 3)
MC_LUMA_KERNELS_W4_W8(2, 0) MC_LUMA_KERNELS_W4_W8(2, 1) MC_LUMA_KERNELS_W4_W8(2, 2) MC_LUMA_KERNELS_W4_W8(2, 3)
MC_LUMA_KERNELS_W4_W8(3, 0) MC_LUMA_KERNELS_W4_W8(3, 1) MC_LUMA_KERNELS_W4_W8(3, 2) MC_LUMA_KERNELS_W4_W8(3, 3)
MC_LUMA_KERNEL(0, 1, 16) MC_LUMA_KERNEL(0, 2, 16) MC_LUMA_KERNEL(0, 3, 16)
MC_LUMA_KERNEL(2, 0, 16) MC_LUMA_KERNEL(2, 2, 16)
#undef MC_LUMA_KERNELS_W4_W8
#undef MC_LUMA_KERNEL

// Full samples at width 16: a row per 128-bit copy.
void InterpolateLumaPos00W16Kernel_SSE2(const LumaInterpKernelArgs* a, int32_t height) {
    const uint8_t* src = a->src;
    uint8_t* dst = a->dst;
    // The unaligned load and store put no alignment demand on either plane or step.
    for (int32_t y = 0; y < height; ++y, src += a->srcStep, dst += a->dstStep)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
}

// Serves (1, 0) and (3, 0). The else branch stands for dx 3, which holds because the table places
// this kernel at those two positions only.
void InterpolateLumaHorQuarterW16Kernel_SSE2(const LumaInterpKernelArgs* a, int32_t height) {
    if (a->dx == 1) LumaKernel<1, 0, 16>(a, height);
    else LumaKernel<3, 0, 16>(a, height);
}

void InterpolateLumaDiagonalW16Kernel_SSE2(const LumaInterpKernelArgs* a, int32_t height) {
    // dx and dy are tested once per block, before the row loop, so sharing the kernel costs
    // nothing per row.
    if (a->dx == 1) {
        if (a->dy == 1) LumaKernel<1, 1, 16>(a, height);
        else LumaKernel<1, 3, 16>(a, height);
    } else {
        if (a->dy == 1) LumaKernel<3, 1, 16>(a, height);
        else LumaKernel<3, 3, 16>(a, height);
    }
}

void InterpolateLumaCentreHorQuarterW16Kernel_SSE2(const LumaInterpKernelArgs* a, int32_t height) {
    if (a->dx == 1) LumaKernel<1, 2, 16>(a, height);
    else LumaKernel<3, 2, 16>(a, height);
}

// Here dx is fixed at 2 and dy tells the mirrored pair apart, the reverse of the kernel above.
void InterpolateLumaCentreVerQuarterW16Kernel_SSE2(const LumaInterpKernelArgs* a, int32_t height) {
    if (a->dy == 1) LumaKernel<2, 1, 16>(a, height);
    else LumaKernel<2, 3, 16>(a, height);
}

}  // namespace

// Four entries per position, chosen by width / 8: 4 gives 0, 8 gives 1 and 16 gives 2. The null
// fourth entry pads the row so that the index needs only multiples of 4.
#define MC_LUMA_ROW(DX, DY, W16) \
    InterpolateLumaPos##DX##DY##W4Kernel_SSE2, InterpolateLumaPos##DX##DY##W8Kernel_SSE2, W16, nullptr
// Rows must stay in dx, dy order. Position (2, 1) at width 8 is 2 * 16 + 1 * 4 + 1 = 37, the
// second entry of the tenth row.
const InterpKernelSse2 LumaInterpKernels_SSE2[64] = {
    MC_LUMA_ROW(0, 0, InterpolateLumaPos00W16Kernel_SSE2),
    MC_LUMA_ROW(0, 1, InterpolateLumaPos01W16Kernel_SSE2),
    MC_LUMA_ROW(0, 2, InterpolateLumaPos02W16Kernel_SSE2),
    MC_LUMA_ROW(0, 3, InterpolateLumaPos03W16Kernel_SSE2),
    MC_LUMA_ROW(1, 0, InterpolateLumaHorQuarterW16Kernel_SSE2),
    MC_LUMA_ROW(1, 1, InterpolateLumaDiagonalW16Kernel_SSE2),
    MC_LUMA_ROW(1, 2, InterpolateLumaCentreHorQuarterW16Kernel_SSE2),
    MC_LUMA_ROW(1, 3, InterpolateLumaDiagonalW16Kernel_SSE2),
    MC_LUMA_ROW(2, 0, InterpolateLumaPos20W16Kernel_SSE2),
    MC_LUMA_ROW(2, 1, InterpolateLumaCentreVerQuarterW16Kernel_SSE2),
    MC_LUMA_ROW(2, 2, InterpolateLumaPos22W16Kernel_SSE2),
    MC_LUMA_ROW(2, 3, InterpolateLumaCentreVerQuarterW16Kernel_SSE2),
    MC_LUMA_ROW(3, 0, InterpolateLumaHorQuarterW16Kernel_SSE2),
    MC_LUMA_ROW(3, 1, InterpolateLumaDiagonalW16Kernel_SSE2),
    MC_LUMA_ROW(3, 2, InterpolateLumaCentreHorQuarterW16Kernel_SSE2),
    MC_LUMA_ROW(3, 3, InterpolateLumaDiagonalW16Kernel_SSE2),
};
#undef MC_LUMA_ROW

PrimStatus InterpolateLuma_SSE2(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t dx,
                                int32_t dy, int32_t width, int32_t height) {
    const PrimStatus status = CheckInterpolateLumaArgs(src, srcStep, dst, dstStep, dx, dy, width, height);
    if (status != PRIM_OK) return status;
    // The record lives on the stack for this one call. Its dx and dy matter only to the shared
    // width-16 kernels.
    const LumaInterpKernelArgs args{src, srcStep, dst, dstStep, dx, dy, width, height};
    // After the check width / 8 is at most 2, so the null entries are not reached.
    LumaInterpKernels_SSE2[dx * 16 + dy * 4 + width / 8](&args, height);
    return PRIM_OK;
}
