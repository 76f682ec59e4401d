/*
 * Defines the SSE3 slot's DC entries with the SSE2 luma dequantiser.
 */
#include "block/transform/TransformDcInverseSse2.h"
#include "block/transform/TransformDcKernelMmx.h"

DEFINE_TRANSFORM_DC_SLOT(SSE3, DequantLumaDc4x4Sse2)
