#pragma once
#include "dispatch/DispatchStub.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies width bytes of each of height rows; row r starts at src + r*srcStep
// and dst + r*dstStep (steps may be negative and are not tested). Source and
// destination rectangles must not overlap.
using CopyRegionEntry = PrimStatus (*)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                       int32_t dstStep, int32_t width, int32_t height);
extern const CopyRegionEntry CopyRegionSlotTable[kCpuSlotCount];
PRIM_DISPATCH_STUB(CopyRegion);

PrimStatus CopyRegion_Generic(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              int32_t width, int32_t height);
PrimStatus CopyRegion_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                          int32_t width, int32_t height);
PrimStatus CopyRegion_SSE2(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                           int32_t width, int32_t height);
PrimStatus CopyRegion_SSE3(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                           int32_t width, int32_t height);

void CopyRegionKernel_SSE(const uint8_t* src, uint8_t* dst, size_t length);
void CopyRegionKernel_SSE2(const uint8_t* src, uint8_t* dst, size_t length, bool nonTemporal);
void CopyRegionKernel_SSE3(const uint8_t* src, uint8_t* dst, size_t length, bool nonTemporal);

// Regions larger than this are written past the caches by the SSE2/SSE3 slots.
constexpr int64_t kCopyRegionCachedLimit = 131072;

// How the SIMD slots walk a region: one run when both planes are contiguous,
// so the 64-byte loop covers the whole region; else one run per row.
struct CopyRegionRuns {
    int32_t count;
    size_t length;
    bool nonTemporal;
};
inline CopyRegionRuns PlanCopyRegionRuns(int32_t srcStep, int32_t dstStep, int32_t width, int32_t height) {
    // In 64 bits: width*height overflows 32 bits for large arguments.
    const int64_t area = static_cast<int64_t>(width) * height;
    CopyRegionRuns runs{height, static_cast<size_t>(width), area > kCopyRegionCachedLimit};
    if (srcStep == dstStep && srcStep == width && static_cast<uint64_t>(area) <= SIZE_MAX) {
        runs.count = 1;
        runs.length = static_cast<size_t>(area);
    }
    return runs;
}

// One row. An 8-byte memcpy is two 32-bit loads and stores on i686 wherever
// GCC may not keep 64-bit scalars in SSE registers (the DLL's code, whose
// stack is not 16-byte aligned on entry, and the SIMD slot files, built with
// -mstackrealign), and a 16-byte one four of them without SSE2; as a vector,
// 8 or 16 bytes move in one load and one store (movq or movdqu, movlps or
// movups without SSE2).
template <size_t Width>
inline void CopyFixedRow(const uint8_t* src, uint8_t* dst) {
    if constexpr (Width == 8 || Width == 16) {
        typedef uint8_t Row __attribute__((vector_size(Width), aligned(1), may_alias));
        *reinterpret_cast<Row*>(dst) = *reinterpret_cast<const Row*>(src);
    } else {
        std::memcpy(dst, src, Width);
    }
}

// Blocks of 4, 8 or 16 bytes a row and at most 16 rows (the encoder's
// prediction and reconstruction blocks) are copied row by row with one
// fixed-size move each; every slot takes this road (the SIMD slots before
// planning runs).
// Returns false for any other shape.
// The block heights 4, 8 and 16 are unrolled whole. The macroblock coder
// moves its prediction blocks into the picture with CopyFixedBlock itself:
// inline, a 16x16 block costs less than a dispatched call's entry.
template <size_t Width, int Height>
inline void CopyFixedBlock(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep) {
#pragma GCC unroll 16
    for (int y = 0; y < Height; ++y, src += srcStep, dst += dstStep) CopyFixedRow<Width>(src, dst);
}
template <size_t Width>
inline void CopyFixedRows(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t height) {
    switch (height) {
    case 4: CopyFixedBlock<Width, 4>(src, srcStep, dst, dstStep); return;
    case 8: CopyFixedBlock<Width, 8>(src, srcStep, dst, dstStep); return;
    case 16: CopyFixedBlock<Width, 16>(src, srcStep, dst, dstStep); return;
    default:
        for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) CopyFixedRow<Width>(src, dst);
    }
}
inline bool CopySmallRegion(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                            int32_t height) {
    if (height > 16) return false;
    switch (width) {
    case 4: CopyFixedRows<4>(src, srcStep, dst, dstStep, height); return true;
    case 8: CopyFixedRows<8>(src, srcStep, dst, dstStep, height); return true;
    case 16: CopyFixedRows<16>(src, srcStep, dst, dstStep, height); return true;
    default: return false;
    }
}
