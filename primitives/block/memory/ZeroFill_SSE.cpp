// MMX registers with the SSE integer stores; every path ends with emms so that
// later x87 code finds a clean register stack.
#include "block/memory/Memory.h"

#include <cstring>
#include <mmintrin.h>
#include <xmmintrin.h>

namespace {

void StoreWord(uint8_t* p, uint32_t word) { std::memcpy(p, &word, 4); }
void Store8(uint8_t* p, __m64 v) { std::memcpy(p, &v, 8); }

// Pieces of 32, 16, 8 and 4 bytes while they fit, then single bytes.
void FillTail(uint8_t* p, size_t count, __m64 v, uint32_t word, uint8_t value, bool stream) {
    for (size_t piece = 32; piece >= 8; piece /= 2) {
        while (count >= piece) {
            for (size_t i = 0; i < piece; i += 8) {
                if (stream) _mm_stream_pi(reinterpret_cast<__m64*>(p + i), v);
                else Store8(p + i, v);
            }
            p += piece;
            count -= piece;
        }
    }
    if (count >= 4) {
        StoreWord(p, word);
        p += 4;
        count -= 4;
    }
    while (count--) *p++ = value;
}

uint8_t* Fill(uint8_t value, uint8_t* dst, size_t count, bool stream) {
    const uint32_t word = value * 0x01010101u;
    const __m64 v = _mm_set1_pi8(static_cast<char>(value));
    uint8_t* p = dst;
    // The streaming kernel aligns whenever 8 bytes remain; the plain one only
    // for runs worth a 64-byte loop.
    if (count >= (stream ? 8u : 64u) && (reinterpret_cast<uintptr_t>(p) & 7)) {
        Store8(p, v);
        const size_t k = 8 - (reinterpret_cast<uintptr_t>(p) & 7);
        p += k;
        count -= k;
    }
    if (count >= 64) {
        for (; count >= 64; count -= 64, p += 64) {
            for (int i = 0; i < 64; i += 8) {
                if (stream) _mm_stream_pi(reinterpret_cast<__m64*>(p + i), v);
                else *reinterpret_cast<__m64*>(p + i) = v;
            }
        }
    }
    FillTail(p, count, v, word, value, stream);
    if (stream) _mm_sfence();
    _mm_empty();
    return dst;
}

}  // namespace

uint8_t* FillBytesKernel_SSE(uint8_t value, uint8_t* dst, size_t count) {
    return Fill(value, dst, count, false);
}
uint8_t* FillBytesStreamKernel_SSE(uint8_t value, uint8_t* dst, size_t count) {
    return Fill(value, dst, count, true);
}
uint8_t* ZeroBytesKernel_SSE(uint8_t* dst, size_t count) { return Fill(0, dst, count, false); }
uint8_t* ZeroBytesStreamKernel_SSE(uint8_t* dst, size_t count) { return Fill(0, dst, count, true); }

PrimStatus ZeroBytes_SSE(uint8_t* dst, int32_t n) {
    if (!dst) return PRIM_ERR_NULL_POINTER;
    if (n < 1) return PRIM_ERR_SIZE;
    if (n < kZeroFillStreamBytes_SSE) ZeroBytesKernel_SSE(dst, static_cast<size_t>(n));
    else ZeroBytesStreamKernel_SSE(dst, static_cast<size_t>(n));
    return PRIM_OK;
}

PrimStatus FillBytes_SSE(uint8_t value, uint8_t* dst, int32_t n) {
    if (!dst) return PRIM_ERR_NULL_POINTER;
    if (n < 1) return PRIM_ERR_SIZE;
    if (n < kZeroFillStreamBytes_SSE) FillBytesKernel_SSE(value, dst, static_cast<size_t>(n));
    else FillBytesStreamKernel_SSE(value, dst, static_cast<size_t>(n));
    return PRIM_OK;
}

PrimStatus Zero16_SSE(void* p, int32_t n) {
    if (!p) return PRIM_ERR_NULL_POINTER;
    if (n < 1) return PRIM_ERR_SIZE;
    uint8_t* bytes = static_cast<uint8_t*>(p);
    const size_t count = 2 * static_cast<size_t>(n);
    if (n < kZeroFillStreamBytes_SSE / 2) ZeroBytesKernel_SSE(bytes, count);
    else ZeroBytesStreamKernel_SSE(bytes, count);
    return PRIM_OK;
}
