/*
 * Defines the SSE2 slot's DC entries from the three Sse2 kernels.
 */
#include "block/transform/TransformDcKernelMmx.h"
#include "block/transform/TransformDcKernelSse2.h"

DEFINE_TRANSFORM_DC_SLOT(SSE2, ForwardTransformQuantLumaDc4x4Sse2, ForwardTransformQuantChromaDc2x2Sse2,
                         DequantLumaDc4x4Sse2)
