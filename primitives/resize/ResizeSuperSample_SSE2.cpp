// Super-sampling resize of the SSE2 slot.
#include "block/memory/Memory.h"
#include "resize/SuperSample.h"
#include "resize/AccumulateRowsSse2.h"

namespace {
// Both flags are on: rows summed in float go through SimdRoundedRow, and one-channel float rows in
// integral mode sum their last n mod 16 columns in double, columns 32 to 36 for n = 37.
const SuperSampleOps kOps = {AllocAligned_Generic, AllocAligned32_Generic, ZeroBytes_SSE2, AccumulateRowsU8C1_SSE2, AccumulateRowsU16C1_SSE2, IntegerRowU8C1_SSE2, true, true};
}  // namespace

PrimStatus ResizeSuperSample_SSE2(RESIZE_PLANE_ARGS, RESIZE_SUPER_TAIL) {
    return ResizeSuperSampleWithOps(kOps, src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth,
                                    dstHeight, xFactor, yFactor, channelCount, layout, dataType, planar);
}

// Adds to acc, which Average zeroes once per destination row; step is 0 when the last source row
// is repeated.
void AccumulateRowsU8C1_SSE2(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc) {
    AccumulateRowsU8C1Sse2(src, step, n, rows, acc);
}

void AccumulateRowsU16C1_SSE2(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc) {
    AccumulateRowsU16C1Sse2(src, step, n, rows, acc);
}

// Returns how many leading pixels are done; IntegerRow finishes the rest.
int32_t IntegerRowU8C1_SSE2(const uint32_t* acc, int32_t w, int32_t ix, double area, uint8_t* out) {
    return IntegerRowU8C1Sse2(acc, w, ix, area, out);
}
