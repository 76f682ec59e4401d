// Built without SSE2, headers included: with it, the compiler moves the
// 64-bit values through xmm registers and the stack.
#pragma GCC push_options
#pragma GCC target("no-sse2")

#include "block/transform/TransformDcKernelMmx.h"

DEFINE_TRANSFORM_DC_SLOT(SSE, ForwardTransformQuantLumaDc4x4Mmx, ForwardTransformQuantChromaDc2x2Mmx,
                         DequantLumaDc4x4Mmx)

#pragma GCC pop_options
