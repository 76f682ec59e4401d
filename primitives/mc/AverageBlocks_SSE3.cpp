/*
 * Binds the SSE3 slot's averaging and SAD entries to the 128-bit kernels of the included header,
 * which also check the arguments and choose by width.
 */
#include "mc/AverageBlocksKernelSse2.h"

void AverageBlocksKernel_SSE3(const AverageBlocksKernelArgs* k) { AverageBlocksGeneralSse2(k); }

PrimStatus AverageBlocks_SSE3(const uint8_t* a, const uint8_t* b, uint8_t* dst, uint32_t width, uint32_t height,
                              int32_t step) {
    // Only sizes without a table cell of their own reach the kernel given here: 12 x 8 does, while
    // 8 x 8 runs the shared MMX kernel.
    return AverageBlocksSimd(AverageBlocksKernel_SSE3, a, b, dst, width, height, step, step);
}

PrimStatus AverageBlockPair_SSE3(const uint8_t* a, const uint8_t* b, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                   uint32_t width, uint32_t height) {
    // Valid blocks 16 or 8 wide bypass the size table. Other widths and bad arguments go on to
    // AverageBlocksSimd, which also supplies the error status.
    return AverageBlockPairSse2(AverageBlocksKernel_SSE3, a, b, srcStep, dst, dstStep, width, height);
}

PrimStatus AverageBlockPairs_SSE3(const uint8_t* const* blocks, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                  uint32_t width, uint32_t height) {
    return AverageBlockPairsSse2(blocks, srcStep, dst, dstStep, width, height);
}

PrimStatus ComputeSadAverageBlockPairs_SSE3(const uint8_t* src, int32_t srcStep, const uint8_t* const* blocks,
                                            int32_t refStep, uint32_t width, uint32_t height, uint32_t* sad) {
    return SadAverageBlockPairsSse2(src, srcStep, blocks, refStep, width, height, sad);
}
