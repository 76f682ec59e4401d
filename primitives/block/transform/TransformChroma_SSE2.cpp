/*
 * Binds the SSE2 chroma kernels to their slot through the shared macro.
 */
#include "block/transform/TransformChromaKernelSse2.h"

DEFINE_TRANSFORM_CHROMA_SLOT(SSE2, ForwardChromaDcsSse2, DequantChromaDcsSse2, AddChromaDcsSse2,
                             InverseBlockSse2)
