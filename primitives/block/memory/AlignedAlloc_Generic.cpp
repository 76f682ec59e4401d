/*
 * Hands out 32-byte aligned blocks for three element sizes, and releases them through the raw
 * pointer kept in the word before each block.
 */
#include "block/memory/AlignedBlock.h"
#include "block/memory/Memory.h"

void* AllocAligned_Generic(int32_t n) { return AllocateAlignedBlock(n, 1); }
void* AllocAligned32_Generic(int32_t n) { return AllocateAlignedBlock(n, 4); }
void* AllocAligned16_Generic(int32_t n) { return AllocateAlignedBlock(n, 2); }
void* AllocAlignedZeroed_Generic(int32_t n) { return AllocateAlignedBlock(n, 1, true); }

void FreeAligned_Generic(void* block) {
    if (block) std::free(static_cast<void**>(block)[-1]);
}
