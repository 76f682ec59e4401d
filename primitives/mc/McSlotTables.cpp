#include "dispatch/NotYetAvailable.h"
#include "mc/MotionCompensation.h"

PRIM_NOT_YET_AVAILABLE_TABLE(InterpolateLuma);
PRIM_NOT_YET_AVAILABLE_TABLE(InterpolateChroma);  // real table: {Generic, SSE, SSE2, SSE2}
PRIM_NOT_YET_AVAILABLE_TABLE(InterpolateLumaTopBorder);
PRIM_NOT_YET_AVAILABLE_TABLE(InterpolateLumaBottomBorder);
PRIM_NOT_YET_AVAILABLE_TABLE(InterpolateChromaTopBorder);
PRIM_NOT_YET_AVAILABLE_TABLE(InterpolateChromaBottomBorder);
PRIM_NOT_YET_AVAILABLE_TABLE(AverageBlocks);
PRIM_NOT_YET_AVAILABLE_TABLE(ComputeMcResidual8x8);
