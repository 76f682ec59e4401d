#include "block/residual/Residual.h"
#include "dispatch/NotYetAvailable.h"

PRIM_NOT_YET_AVAILABLE_TABLE(ComputeResidual4x4);
PRIM_NOT_YET_AVAILABLE_TABLE(ComputeChromaResidual8x8);
PRIM_NOT_YET_AVAILABLE_TABLE(ComputeLumaResidual16x16);
