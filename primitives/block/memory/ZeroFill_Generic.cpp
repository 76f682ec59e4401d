/*
 * Fills memory in plain C++, with zeroing as a fill of value 0. The entry points reject a null
 * pointer or a length below 1, then call the kernel, which itself checks nothing.
 */
#include "block/memory/Memory.h"

#include <cstring>

uint8_t* FillBytesKernel_Generic(uint8_t value, uint8_t* dst, size_t count) {
    uint8_t* p = dst;
    while (count && (reinterpret_cast<uintptr_t>(p) & 3)) {
        *p++ = value;
        --count;
    }
    // The multiplication repeats the byte: 0xAB becomes 0xABABABAB.
    const uint32_t word = value * 0x01010101u;
    for (; count >= 32; count -= 32, p += 32)
        for (int i = 0; i < 8; ++i) std::memcpy(p + 4 * i, &word, 4);
    while (count--) *p++ = value;
    return dst;
}

uint8_t* ZeroBytesKernel_Generic(uint8_t* dst, size_t count) {
    return FillBytesKernel_Generic(0, dst, count);
}

PrimStatus ZeroBytes_Generic(uint8_t* dst, int32_t n) {
    if (!dst) return PRIM_ERR_NULL_POINTER;
    if (n < 1) return PRIM_ERR_SIZE;
    ZeroBytesKernel_Generic(dst, static_cast<size_t>(n));
    return PRIM_OK;
}

PrimStatus FillBytes_Generic(uint8_t value, uint8_t* dst, int32_t n) {
    if (!dst) return PRIM_ERR_NULL_POINTER;
    if (n < 1) return PRIM_ERR_SIZE;
    FillBytesKernel_Generic(value, dst, static_cast<size_t>(n));
    return PRIM_OK;
}

PrimStatus Zero16_Generic(void* p, int32_t n) {
    if (!p) return PRIM_ERR_NULL_POINTER;
    if (n < 1) return PRIM_ERR_SIZE;
    // Widened before doubling, so a large n cannot overflow int32_t: 2^30 values become 2^31
    // bytes.
    ZeroBytesKernel_Generic(static_cast<uint8_t*>(p), 2 * static_cast<size_t>(n));
    return PRIM_OK;
}
