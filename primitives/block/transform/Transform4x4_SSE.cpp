#include "block/transform/Transform4x4KernelMmx.h"

DEFINE_TRANSFORM4X4_SLOT(SSE, ForwardTransformQuant4x4OneMmx, ForwardTransformQuant4x4BlocksMmx,
                         DequantInverseTransformAdd4x4Mmx, AddBlockDcsMmx)
