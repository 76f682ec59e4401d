/*
 * Fills the SSE2 slot of the 4x4 operations with the four Sse2 kernels.
 */
#include "block/transform/Transform4x4KernelMmx.h"
#include "block/transform/Transform4x4KernelSse2.h"

DEFINE_TRANSFORM4X4_SLOT(SSE2, ForwardTransformQuant4x4OneSse2, ForwardTransformQuant4x4BlocksSse2,
                         DequantInverseTransformAdd4x4Sse2, AddBlockDcsSse2)
