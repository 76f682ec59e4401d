// Super-sampling resize of the Generic slot.
#include "block/memory/Memory.h"
#include "resize/SuperSample.h"


namespace {
// With both flags off, fractional weights are applied in double precision, and the null
// integer-row kernel makes IntegerRow's scalar loop start at pixel 0 and do the whole row.
const SuperSampleOps kOps = {AllocAligned_Generic, AllocAligned32_Generic, ZeroBytes_Generic, AccumulateRowsU8C1_Generic, AccumulateRowsU16C1_Generic, nullptr, false, false};
}  // namespace

PrimStatus ResizeSuperSample_Generic(RESIZE_PLANE_ARGS, RESIZE_SUPER_TAIL) {
    return ResizeSuperSampleWithOps(kOps, src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstWidth,
                                    dstHeight, xFactor, yFactor, channelCount, layout, dataType, planar);
}
