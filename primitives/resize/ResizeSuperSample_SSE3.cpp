// Super-sampling resize of the SSE3 slot.
#include "block/memory/Memory.h"
#include "resize/SuperSample.h"
#include "resize/AccumulateRowsSse2.h"

namespace {
// ResizeFreeWork releases these blocks with FreeAligned_Generic, so both SSE3 allocators must
// return memory which that function can free.
const SuperSampleOps kOps = {AllocAligned_SSE3, AllocAligned32_SSE3, ZeroBytes_SSE3, AccumulateRowsU8C1_SSE3, AccumulateRowsU16C1_SSE3, IntegerRowU8C1_SSE3, true, true};
}  // namespace

PrimStatus ResizeSuperSample_SSE3(RESIZE_PLANE_ARGS, RESIZE_SUPER_TAIL) {
    return ResizeSuperSampleWithOps(kOps, src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth,
                                    dstHeight, xFactor, yFactor, channelCount, layout, dataType, planar);
}

void AccumulateRowsU8C1_SSE3(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc) {
    AccumulateRowsU8C1Sse2(src, step, n, rows, acc);
}

// src and step count bytes although the samples are 16 bits wide.
void AccumulateRowsU16C1_SSE3(const uint8_t* src, int32_t step, int32_t n, int32_t rows, uint32_t* acc) {
    AccumulateRowsU16C1Sse2(src, step, n, rows, acc);
}

// area is xFactor * yFactor. For pixels past the returned count the scalar loop takes over: a 2x2
// sum of 10 gives 10 * 0.25 + 0.5, stored as 3.
int32_t IntegerRowU8C1_SSE3(const uint32_t* acc, int32_t w, int32_t ix, double area, uint8_t* out) {
    return IntegerRowU8C1Sse2(acc, w, ix, area, out);
}
