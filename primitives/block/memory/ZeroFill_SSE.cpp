// SSE stores of 16 bytes from a float register (moves only, so any byte
// pattern passes unchanged); no MMX register is touched, so no emms is owed.
#include "block/memory/Memory.h"

#include <cstring>
#include <xmmintrin.h>

namespace {

// Going through memcpy lets the word land at any address.
void StoreWord(uint8_t* p, uint32_t word) { std::memcpy(p, &word, 4); }

// Below 16 bytes: words while they fit, then single bytes.
void FillTail(uint8_t* p, size_t count, uint32_t word, uint8_t value) {
    for (; count >= 4; count -= 4, p += 4) StoreWord(p, word);
    while (count--) *p++ = value;
}

// Writes exactly count bytes by letting the first and last stores overlap the aligned middle. For
// dst 5 past a boundary and count 100, the head store advances 11 and leaves 89; one block of 64
// and one of 16 leave 9. The last store then starts 7 bytes back and ends at the range's end.
uint8_t* Fill(uint8_t value, uint8_t* dst, size_t count, bool stream) {
    const uint32_t word = value * 0x01010101u;
    // The overlapping stores below each write 16 bytes, so a shorter range would be overrun.
    if (count < 16) {
        FillTail(dst, count, word, value);
        return dst;
    }
    // The aligned load requires this 16-byte alignment.
    alignas(16) const uint32_t words[4] = {word, word, word, word};
    const __m128 v = _mm_load_ps(reinterpret_cast<const float*>(words));
    uint8_t* p = dst;
    // One unaligned store covers the head up to the next 16-byte boundary.
    if (const size_t misalignment = reinterpret_cast<uintptr_t>(p) & 15) {
        _mm_storeu_ps(reinterpret_cast<float*>(p), v);
        const size_t k = 16 - misalignment;
        p += k;
        count -= k;
    }
    // From here the pointer advances in floats: f += 16 is 64 bytes, f += 4 is 16. Both the
    // streaming and the aligned stores need the 16-byte boundary reached above.
    float* f = reinterpret_cast<float*>(p);
    if (stream) {
        for (; count >= 64; count -= 64, f += 16) {
            _mm_stream_ps(f, v);
            _mm_stream_ps(f + 4, v);
            _mm_stream_ps(f + 8, v);
            _mm_stream_ps(f + 12, v);
        }
        for (; count >= 16; count -= 16, f += 4) _mm_stream_ps(f, v);
        // Orders the weakly ordered non-temporal stores before later ones; the ordinary store for
        // the last piece needs no fence of its own.
        _mm_sfence();
    } else {
        for (; count >= 64; count -= 64, f += 16) {
            _mm_store_ps(f, v);
            _mm_store_ps(f + 4, v);
            _mm_store_ps(f + 8, v);
            _mm_store_ps(f + 12, v);
        }
        for (; count >= 16; count -= 16, f += 4) _mm_store_ps(f, v);
    }
    // The last piece: one unaligned store ending where the range ends.
    if (count) _mm_storeu_ps(reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(f) + count - 16), v);
    return dst;
}

}  // namespace

uint8_t* FillBytesKernel_SSE(uint8_t value, uint8_t* dst, size_t count) {
    return Fill(value, dst, count, false);
}
// Same result as the plain kernel, but the aligned middle bypasses the caches.
uint8_t* FillBytesStreamKernel_SSE(uint8_t value, uint8_t* dst, size_t count) {
    return Fill(value, dst, count, true);
}
uint8_t* ZeroBytesKernel_SSE(uint8_t* dst, size_t count) { return Fill(0, dst, count, false); }
uint8_t* ZeroBytesStreamKernel_SSE(uint8_t* dst, size_t count) { return Fill(0, dst, count, true); }

PrimStatus ZeroBytes_SSE(uint8_t* dst, int32_t n) {
    if (!dst) return PRIM_ERR_NULL_POINTER;
    if (n < 1) return PRIM_ERR_SIZE;
    // The choice uses the full length, before any alignment: 20479 bytes stay in the cache, 20480
    // are streamed.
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

// Clears through the byte kernels, so p needs no particular alignment.
PrimStatus Zero16_SSE(void* p, int32_t n) {
    if (!p) return PRIM_ERR_NULL_POINTER;
    if (n < 1) return PRIM_ERR_SIZE;
    uint8_t* bytes = static_cast<uint8_t*>(p);
    const size_t count = 2 * static_cast<size_t>(n);
    // The limit is in bytes while n counts 16-bit values, hence the half: 10240 values are 20480
    // bytes, the same switch point as for ZeroBytes_SSE.
    if (n < kZeroFillStreamBytes_SSE / 2) ZeroBytesKernel_SSE(bytes, count);
    else ZeroBytesStreamKernel_SSE(bytes, count);
    return PRIM_OK;
}
