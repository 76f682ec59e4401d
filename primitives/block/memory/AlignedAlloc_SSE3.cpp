#include "block/memory/AlignedBlock.h"
#include "block/memory/Memory.h"

#include <xmmintrin.h>

namespace {
// The first use of a new block usually starts near its head: warm that line.
void* PrefetchHead(void* block) {
    if (block) _mm_prefetch(static_cast<const char*>(block) + 128, _MM_HINT_T0);
    return block;
}
}  // namespace

void* AllocAligned_SSE3(int32_t n) { return PrefetchHead(AllocateAlignedBlock(n, 1)); }
void* AllocAligned32_SSE3(int32_t n) { return PrefetchHead(AllocateAlignedBlock(n, 4)); }
void* AllocAligned16_SSE3(int32_t n) { return PrefetchHead(AllocateAlignedBlock(n, 2)); }
