// MMX registers with the SSE non-temporal store and prefetch; every kernel
// ends with emms.
#include "block/memory/Memory.h"

#include <cstring>
#include <mmintrin.h>
#include <xmmintrin.h>

namespace {

// The memcpy load takes a source of any alignment; only the store differs between the two modes.
void Move8(const uint8_t* s, uint8_t* d, bool stream) {
    __m64 v;
    std::memcpy(&v, s, 8);
    if (stream) _mm_stream_pi(reinterpret_cast<__m64*>(d), v);
    else std::memcpy(d, &v, 8);
}

// Below 64 bytes: 16-byte pieces as two 8-byte moves, then 8, 4, 2, 1 bytes
// by the count's low bits; always ordinary stores.
void CopyTail(const uint8_t* s, uint8_t* d, size_t count) {
    for (; count >= 16; count -= 16, s += 16, d += 16) {
        Move8(s, d, false);
        Move8(s + 8, d + 8, false);
    }
    // Fewer than 16 bytes remain, so the four low bits of count name the pieces: 13 is copied as 8
    // + 4 + 1.
    for (size_t piece = 8; piece >= 1; piece /= 2) {
        if (count & piece) {
            std::memcpy(d, s, piece);
            s += piece;
            d += piece;
        }
    }
}

uint8_t* CopyBlocks(const uint8_t* src, uint8_t* dst, size_t count, bool stream) {
    const uint8_t* s = src;
    uint8_t* d = dst;
    if (count >= 64) {
        // Sixteen bytes are written but only k are consumed, so the block loop starts on a 16-byte
        // boundary and rewrites the rest. With dst 5 past a boundary, k is 11 and 5 bytes are
        // written twice. At least 49 bytes remain.
        if (const size_t misalignment = reinterpret_cast<uintptr_t>(d) & 15) {
            Move8(s, d, false);
            Move8(s + 8, d + 8, false);
            const size_t k = 16 - misalignment;
            s += k;
            d += k;
            count -= k;
        }
        for (; count >= 64; count -= 64, s += 64, d += 64)
            for (int i = 0; i < 64; i += 8) Move8(s + i, d + i, stream);
    }
    CopyTail(s, d, count);
    // Non-temporal stores are weakly ordered; the fence makes them visible before any store that
    // follows the copy.
    if (stream) _mm_sfence();
    // MMX registers share state with the x87 unit, so floating-point code run after this would
    // fail without the reset.
    _mm_empty();
    return dst;
}

}  // namespace

uint8_t* CopyBytesSmallKernel_SSE(const uint8_t* src, uint8_t* dst, size_t count) {
    return CopyBlocks(src, dst, count, false);
}

uint8_t* CopyBytesKernel_SSE(const uint8_t* src, uint8_t* dst, size_t count) {
    return CopyBlocks(src, dst, count, true);
}

// Works in stretches of at most 4096 bytes, which touch two pages at most. The volatile reads of
// the first and last byte therefore reach every page of the stretch before its lines are
// prefetched. A zero count reads nothing.
void PrefetchBlockKernel_SSE(const uint8_t* address, size_t count) {
    for (size_t done = 0; done < count; done += 4096) {
        const size_t stretch = count - done < 4096 ? count - done : 4096;
        const volatile uint8_t* p = address + done;
        (void)p[0];
        (void)p[stretch - 1];
        for (size_t i = 0; i < stretch; i += 32)
            _mm_prefetch(reinterpret_cast<const char*>(address + done + i), _MM_HINT_NTA);
    }
}

uint8_t* CopyBytesLargeKernel_SSE(const uint8_t* src, uint8_t* dst, size_t count) {
    const uint8_t* s = src;
    uint8_t* d = dst;
    while (count && (reinterpret_cast<uintptr_t>(d) & 7)) {
        *d++ = *s++;
        --count;
    }
    // The count tested is what remains after alignment; shorter copies skip the page-wise
    // prefetching.
    if (count < 20480) {
        CopyBytesKernel_SSE(s, d, count);
        return dst;
    }
    // Up to the next source page, then page-sized blocks with their source
    // prefetched ahead of the copy.
    const size_t head = (4096 - ((reinterpret_cast<uintptr_t>(s) & 4095) & ~size_t(7))) % 4096;
    // The head is a multiple of 8, which keeps the destination 8-byte aligned. A source at page
    // offset 100 gives 4096 - 96 = 4000 and lands 4 bytes into the next page. The head is at most
    // 4088, so count cannot wrap.
    CopyBytesKernel_SSE(s, d, head);
    s += head;
    d += head;
    count -= head;
    for (; count >= 4096; count -= 4096, s += 4096, d += 4096) {
        PrefetchBlockKernel_SSE(s, 4096);
        CopyBytesKernel_SSE(s, d, 4096);
    }
    CopyBytesKernel_SSE(s, d, count);
    return dst;
}

PrimStatus CopyBytes_SSE(const void* src, void* dst, int32_t n) {
    if (!src || !dst) return PRIM_ERR_NULL_POINTER;
    if (n < 1) return PRIM_ERR_SIZE;
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    const size_t count = static_cast<size_t>(n);
    // Small copies stay in the cache, and from 8192 bytes the stores are non-temporal. From 16384
    // the large kernel takes over, though it adds prefetching only if 20480 bytes remain once
    // aligned.
    if (count < 8192) CopyBytesSmallKernel_SSE(s, d, count);
    else if (count < 16384) CopyBytesKernel_SSE(s, d, count);
    else CopyBytesLargeKernel_SSE(s, d, count);
    return PRIM_OK;
}
