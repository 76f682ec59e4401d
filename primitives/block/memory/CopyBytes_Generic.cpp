/*
 * Copies bytes in plain C++. The entry points check pointers and length, then pass a byte count to
 * one kernel, which aligns the destination, moves 32-byte blocks and finishes byte by byte.
 */
#include "block/memory/Memory.h"

#include <cstring>

uint8_t* CopyBytesKernel_Generic(const uint8_t* src, uint8_t* dst, size_t count) {
    uint8_t* d = dst;
    // Ends at a destination multiple of 4, or sooner when a short count runs out.
    while (count && (reinterpret_cast<uintptr_t>(d) & 3)) {
        *d++ = *src++;
        --count;
    }
    for (; count >= 32; count -= 32, src += 32, d += 32) {
        // Only the destination is aligned by now; memcpy accepts a source at any address.
        uint32_t words[8];
        std::memcpy(words, src, 32);
        std::memcpy(d, words, 32);
    }
    while (count--) *d++ = *src++;
    return dst;
}

PrimStatus CopyBytes_Generic(const void* src, void* dst, int32_t n) {
    if (!src || !dst) return PRIM_ERR_NULL_POINTER;
    if (n < 1) return PRIM_ERR_SIZE;
    CopyBytesKernel_Generic(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst),
                            static_cast<size_t>(n));
    return PRIM_OK;
}

PrimStatus Copy32(const void* src, void* dst, int32_t n) {
    if (!src || !dst) return PRIM_ERR_NULL_POINTER;
    if (n < 1) return PRIM_ERR_SIZE;
    // 4n bytes; n above a quarter of the address space cannot name real memory.
    if (static_cast<size_t>(n) > SIZE_MAX / 4) return PRIM_ERR_SIZE;
    CopyBytesKernel_Generic(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst),
                            4 * static_cast<size_t>(n));
    return PRIM_OK;
}
