/*
 * Builds the SSE2 slot's one-block chain from the inline Sse2 kernels.
 */
#include "block/transform/TransformReconstruct4x4KernelSse2.h"

DEFINE_TRANSFORM_RECONSTRUCT_4X4_SLOT(SSE2, ResidualSse2, ForwardTransformQuant4x4OneSse2,
                                      DequantInverseTransformAdd4x4Sse2)
