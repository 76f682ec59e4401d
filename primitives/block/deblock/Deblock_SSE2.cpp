/*
 * Expands the shared deblocking kernel macro once, for the SSE2 slot.
 */
#include "block/deblock/DeblockKernelSse2.h"

DEFINE_DEBLOCK_SSE2_SLOT(SSE2)
