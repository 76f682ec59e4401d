// The SSE3 slot runs the SSE2 kernel: nothing in it gains from SSE3.
#include "mc/InterpolateHalfPlanesSse2.h"

PRIM_DEFINE_HALF_PLANES_SSE2_FAMILY(SSE3)
