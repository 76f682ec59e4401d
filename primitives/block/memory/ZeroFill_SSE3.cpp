/*
 * Fills or zeroes bytes through one shared kernel: the Kernel forms return its pointer without
 * checks, the status forms check their arguments first.
 */
#include "block/memory/ZeroFillKernelSse2.h"

uint8_t* FillBytesKernel_SSE3(uint8_t value, uint8_t* dst, size_t count) {
    return FillKernelSse2(value, dst, count);
}
uint8_t* ZeroBytesKernel_SSE3(uint8_t* dst, size_t count) { return FillKernelSse2(0, dst, count); }

PrimStatus ZeroBytes_SSE3(uint8_t* dst, int32_t n) {
    if (!dst) return PRIM_ERR_NULL_POINTER;
    // Must precede the cast: n = -1 would become a huge size_t count.
    if (n < 1) return PRIM_ERR_SIZE;
    FillKernelSse2(0, dst, static_cast<size_t>(n));
    return PRIM_OK;
}

PrimStatus FillBytes_SSE3(uint8_t value, uint8_t* dst, int32_t n) {
    if (!dst) return PRIM_ERR_NULL_POINTER;
    if (n < 1) return PRIM_ERR_SIZE;
    FillKernelSse2(value, dst, static_cast<size_t>(n));
    return PRIM_OK;
}
