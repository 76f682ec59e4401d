/*
 * Copies a rectangle of bytes between two stepped planes. CopyRegionSse2 checks the arguments,
 * then tries three routes in turn: the fixed-size encoder blocks, CopySmallRegion, and a plan of
 * runs handed one by one to the kernel it was given. A route that does not fit returns false and
 * the next one takes over. The row kernel aligns the destination, moves 64 bytes a turn and leaves
 * the rest to CopyRegionTail.
 */
#pragma once
// One row kernel for the SSE2 and SSE3 slots, compiled into each slot's file.
#include "block/copy_region/CopyRegion.h"

#include <cstring>
#include <emmintrin.h>

namespace {

// After the 8-byte loop the length is below 8, so its bits 4, 2 and 1 name the remaining pieces:
// 13 bytes go as 8, 4 and 1.
inline void CopyRegionTail(const uint8_t* s, uint8_t* d, size_t length) {
    for (; length >= 8; length -= 8, s += 8, d += 8) std::memcpy(d, s, 8);
    for (size_t piece = 4; piece >= 1; piece /= 2) {
        if (length & piece) {
            std::memcpy(d, s, piece);
            s += piece;
            d += piece;
        }
    }
}

inline __m128i LoadPieces8(const uint8_t* s) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 8)));
}

inline __m128i LoadPieces4(const uint8_t* s) {
    int32_t w[4];
    std::memcpy(w, s, 16);
    return _mm_set_epi32(w[3], w[2], w[1], w[0]);
}

inline void CopyRegionRowSse2(const uint8_t* s, uint8_t* d, size_t length, bool nonTemporal) {
    if (length >= 64) {
        // One unaligned store covers the head, then both pointers advance to the destination's
        // next 16-byte boundary. With d at 5 modulo 16, k is 11 and bytes 11 to 15 are written
        // again later. The aligned and streaming stores below fault without this step.
        if (const size_t misalignment = reinterpret_cast<uintptr_t>(d) & 15) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
            const size_t k = 16 - misalignment;
            s += k;
            d += k;
            length -= k;
        }
    }
    // Tested again because the head may have taken up to 15 bytes: 70 less 11 leaves 59, all for
    // the tail.
    if (length >= 64) {
        // A source 16..320 bytes below the destination modulo 64 KiB would
        // make non-temporal stores evict the lines about to be read.
        const uint32_t distance = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s) -
                                                        reinterpret_cast<uintptr_t>(d)) & 0xffff;
        // The distance wraps modulo 65536, so a source 64 bytes below the destination gives 65472,
        // inside the range, and takes the cached stores.
        if (nonTemporal && !(distance >= 65216 && distance <= 65520)) {
            for (; length >= 64; length -= 64, s += 64, d += 64)
                for (int i = 0; i < 64; i += 16)
                    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), LoadPieces8(s + i));
            // Streaming stores are weakly ordered; the fence puts them before any store that
            // follows.
            _mm_sfence();
        } else {
            // Holds for the whole loop, since s moves by 64 a turn. Offsets 4 and 12 load in
            // 4-byte pieces, which are then naturally aligned; the other non-zero offsets load in
            // 8-byte halves.
            const uintptr_t sourceAlignment = reinterpret_cast<uintptr_t>(s) & 15;
            for (; length >= 64; length -= 64, s += 64, d += 64) {
                for (int i = 0; i < 64; i += 16) {
                    __m128i v;
                    if (sourceAlignment == 0) v = _mm_load_si128(reinterpret_cast<const __m128i*>(s + i));
                    else if ((sourceAlignment & 7) == 4) v = LoadPieces4(s + i);
                    else v = LoadPieces8(s + i);
                    _mm_store_si128(reinterpret_cast<__m128i*>(d + i), v);
                }
            }
        }
    }
    CopyRegionTail(s, d, length);
}

// The encoder's blocks, 4, 8 or 16 rows of 4, 8 or 16 bytes, with one 32-,
// 64- or 128-bit move a row, unrolled whole; other shapes go the common way.
template <int Width>
inline void CopyRowSse2(const uint8_t* s, uint8_t* d) {
    if (Width == 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    else if (Width == 8) _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
    else std::memcpy(d, s, 4);
}
template <int Width, int Height>
inline void CopyBlockSse2(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep) {
#pragma GCC unroll 16
    for (int y = 0; y < Height; ++y, src += srcStep, dst += dstStep) CopyRowSse2<Width>(src, dst);
}
template <int Width>
inline bool CopyBlockRowsSse2(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t height) {
    // False means that nothing was written, so the caller can still copy the block another way.
    switch (height) {
    case 4: CopyBlockSse2<Width, 4>(src, srcStep, dst, dstStep); return true;
    case 8: CopyBlockSse2<Width, 8>(src, srcStep, dst, dstStep); return true;
    case 16: CopyBlockSse2<Width, 16>(src, srcStep, dst, dstStep); return true;
    default: return false;
    }
}
inline bool CopyEncoderBlockSse2(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
                                 int32_t height) {
    switch (width) {
    case 16: return CopyBlockRowsSse2<16>(src, srcStep, dst, dstStep, height);
    case 8: return CopyBlockRowsSse2<8>(src, srcStep, dst, dstStep, height);
    case 4: return CopyBlockRowsSse2<4>(src, srcStep, dst, dstStep, height);
    default: return false;
    }
}

inline PrimStatus CopyRegionSse2(void (*kernel)(const uint8_t*, uint8_t*, size_t, bool), const uint8_t* src,
                                 int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width, int32_t height) {
    if (!src || !dst) return PRIM_ERR_NULL_POINTER;
    if (width < 1 || height < 1) return PRIM_ERR_SIZE;
    if (CopyEncoderBlockSse2(src, srcStep, dst, dstStep, width, height)) return PRIM_OK;
    if (CopySmallRegion(src, srcStep, dst, dstStep, width, height)) return PRIM_OK;
    const CopyRegionRuns runs = PlanCopyRegionRuns(srcStep, dstStep, width, height);
    // Count, length and store kind come from the plan, not from width and height.
    for (int32_t r = 0; r < runs.count; ++r, src += srcStep, dst += dstStep)
        kernel(src, dst, runs.length, runs.nonTemporal);
    return PRIM_OK;
}

}  // namespace
