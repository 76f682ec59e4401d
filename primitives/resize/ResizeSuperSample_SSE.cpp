// Super-sampling resize of the SSE slot.
#include "block/memory/Memory.h"
#include "resize/SuperSample.h"

namespace {
// Only zeroing and the one-channel U8 accumulator have SSE versions; U16 rows use the generic one,
// and the null entry leaves integer rows to IntegerRow's scalar loop.
const SuperSampleOps kOps = {AllocAligned_Generic, AllocAligned32_Generic, ZeroBytes_SSE, AccumulateRowsU8C1_SSE, AccumulateRowsU16C1_Generic, nullptr, true, false};
}  // namespace

PrimStatus ResizeSuperSample_SSE(RESIZE_PLANE_ARGS, RESIZE_SUPER_TAIL) {
    return ResizeSuperSampleWithOps(kOps, src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth,
                                    dstHeight, xFactor, yFactor, channelCount, layout, dataType, planar);
}
