/*
 * Builds one table per deblocking operation, holding its implementations in the order generic,
 * SSE, SSE2, SSE3, so a CPU slot number used as index picks the matching function.
 */
#include "block/deblock/Deblock.h"

#define DEBLOCK_SLOT_TABLE(Op) \
    const Op##Entry Op##SlotTable[kCpuSlotCount] = {Op##_Generic, Op##_SSE, Op##_SSE2, Op##_SSE3}
DEBLOCK_SLOT_TABLE(DeblockMbEdges);
DEBLOCK_SLOT_TABLE(DeblockLumaVerticalEdges);
DEBLOCK_SLOT_TABLE(DeblockLumaHorizontalEdges);
DEBLOCK_SLOT_TABLE(DeblockChromaVerticalEdges);
DEBLOCK_SLOT_TABLE(DeblockChromaHorizontalEdges);
DEBLOCK_SLOT_TABLE(DeblockChromaPairVerticalEdges);
DEBLOCK_SLOT_TABLE(DeblockChromaPairHorizontalEdges);
DEBLOCK_SLOT_TABLE(DeblockLumaVerticalEdge8Rows);
DEBLOCK_SLOT_TABLE(DeblockChromaVerticalEdge4Rows);
