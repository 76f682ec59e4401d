// The chroma table lives in the SSE2 kernel set; only the byte copy differs.
#include "block/memory/Memory.h"
#include "mc/InterpolateBorder.h"

MC_BORDER_ENTRIES_SSE2_KERNELS(SSE2)
