/*
 * Makes the SSE2 slot's half-plane functions from the header's macro.
 */
#include "mc/InterpolateHalfPlanesSse2.h"

PRIM_DEFINE_HALF_PLANES_SSE2_FAMILY(SSE2)
