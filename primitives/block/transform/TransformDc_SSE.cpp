#include "block/transform/TransformDcKernelMmx.h"

DEFINE_TRANSFORM_DC_SLOT(SSE, ForwardTransformQuantLumaDc4x4Mmx, ForwardTransformQuantChromaDc2x2Mmx,
                         DequantLumaDc4x4Mmx)
