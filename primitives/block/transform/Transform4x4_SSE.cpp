// Built without SSE2, headers included: with it, the compiler moves the
// 64-bit values through xmm registers and the stack.
#pragma GCC push_options
#pragma GCC target("no-sse2")

#include "block/transform/Transform4x4KernelMmx.h"

DEFINE_TRANSFORM4X4_SLOT(SSE, ForwardTransformQuant4x4OneMmx, ForwardTransformQuant4x4BlocksMmx,
                         DequantInverseTransformAdd4x4Mmx, AddBlockDcsMmx)

#pragma GCC pop_options
