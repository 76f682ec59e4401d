#include "block/transform/Transform.h"
#include "dispatch/NotYetAvailable.h"

PRIM_NOT_YET_AVAILABLE_TABLE(ForwardTransformQuant4x4);
PRIM_NOT_YET_AVAILABLE_TABLE(DequantInverseTransformAdd4x4);
PRIM_NOT_YET_AVAILABLE_TABLE(ForwardTransformQuantChromaDc2x2);
PRIM_NOT_YET_AVAILABLE_TABLE(DequantChromaDc2x2);
PRIM_NOT_YET_AVAILABLE_TABLE(ForwardTransformQuantLumaDc4x4);
PRIM_NOT_YET_AVAILABLE_TABLE(DequantLumaDc4x4);
PRIM_NOT_YET_AVAILABLE_TABLE(ComputeCavlcStats4x4);  // real table: {Generic, SSE, SSE2, SSE2}
PRIM_NOT_YET_AVAILABLE_TABLE(ComputeCavlcStatsChromaDc2x2);
PRIM_NOT_YET_AVAILABLE_TABLE(BuildScaleTables8x8);
PRIM_NOT_YET_AVAILABLE_TABLE(Quant8x8);
PRIM_NOT_YET_AVAILABLE_TABLE(Dequant8x8);
PRIM_NOT_YET_AVAILABLE_TABLE(ForwardTransform8x8);
PRIM_NOT_YET_AVAILABLE_TABLE(InverseTransformAdd8x8);
