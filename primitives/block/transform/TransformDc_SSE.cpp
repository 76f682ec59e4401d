#include "block/transform/TransformDcKernelMmx.h"

DEFINE_TRANSFORM_DC_SLOT(SSE, DequantLumaDc4x4Plain)
