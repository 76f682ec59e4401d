#pragma once
#include "dispatch/DispatchStub.h"

#include <cstddef>
#include <cstdint>

// Aligned blocks: 32-byte aligned, the allocator's own address in the
// pointer-sized word just before the block. Only FreeAligned releases them.

// --- Dispatched operations -------------------------------------------------
using AllocAlignedEntry = void* (*)(int32_t n);
using FreeAlignedEntry = void (*)(void* block);
using ZeroBytesEntry = PrimStatus (*)(uint8_t* dst, int32_t n);
using FillBytesEntry = PrimStatus (*)(uint8_t value, uint8_t* dst, int32_t n);

extern const AllocAlignedEntry AllocAlignedSlotTable[kCpuSlotCount];
extern const FreeAlignedEntry FreeAlignedSlotTable[kCpuSlotCount];
extern const ZeroBytesEntry ZeroBytesSlotTable[kCpuSlotCount];
extern const FillBytesEntry FillBytesSlotTable[kCpuSlotCount];

PRIM_DISPATCH_STUB(AllocAligned);  // null for n < 1 or when the allocator fails
PRIM_DISPATCH_STUB(FreeAligned);   // null is ignored
PRIM_DISPATCH_STUB(ZeroBytes);
PRIM_DISPATCH_STUB(FillBytes);

void* AllocAligned_Generic(int32_t n);
void* AllocAligned_SSE3(int32_t n);
void FreeAligned_Generic(void* block);

PrimStatus ZeroBytes_Generic(uint8_t* dst, int32_t n);
PrimStatus ZeroBytes_SSE(uint8_t* dst, int32_t n);
PrimStatus ZeroBytes_SSE2(uint8_t* dst, int32_t n);
PrimStatus ZeroBytes_SSE3(uint8_t* dst, int32_t n);
PrimStatus FillBytes_Generic(uint8_t value, uint8_t* dst, int32_t n);
PrimStatus FillBytes_SSE(uint8_t value, uint8_t* dst, int32_t n);
PrimStatus FillBytes_SSE2(uint8_t value, uint8_t* dst, int32_t n);
PrimStatus FillBytes_SSE3(uint8_t value, uint8_t* dst, int32_t n);

// Kernels check nothing, write exactly [dst, dst + count) and return dst.
uint8_t* ZeroBytesKernel_Generic(uint8_t* dst, size_t count);
uint8_t* ZeroBytesKernel_SSE(uint8_t* dst, size_t count);
uint8_t* ZeroBytesStreamKernel_SSE(uint8_t* dst, size_t count);
uint8_t* ZeroBytesKernel_SSE2(uint8_t* dst, size_t count);
uint8_t* ZeroBytesKernel_SSE3(uint8_t* dst, size_t count);
uint8_t* FillBytesKernel_Generic(uint8_t value, uint8_t* dst, size_t count);
uint8_t* FillBytesKernel_SSE(uint8_t value, uint8_t* dst, size_t count);
uint8_t* FillBytesStreamKernel_SSE(uint8_t value, uint8_t* dst, size_t count);
uint8_t* FillBytesKernel_SSE2(uint8_t value, uint8_t* dst, size_t count);
uint8_t* FillBytesKernel_SSE3(uint8_t value, uint8_t* dst, size_t count);

// The SSE entry switches to non-temporal stores from this many bytes.
constexpr int32_t kZeroFillStreamBytes_SSE = 20480;
// The SSE2/SSE3 kernels consider non-temporal stores only above this.
constexpr size_t kZeroFillCachedLimit_SSE2 = 262144;

// --- Routines called directly in the caller's own slot (no dispatch) -------
// Typed allocators: n elements, released by FreeAligned.
void* AllocAligned32_Generic(int32_t n);
void* AllocAligned32_SSE3(int32_t n);
void* AllocAligned16_Generic(int32_t n);
void* AllocAligned16_SSE3(int32_t n);
// n bytes, every one zero, in the same layout. Memory new from the system is
// not written, so a large block costs no pass and no first touch here.
void* AllocAlignedZeroed_Generic(int32_t n);

// Clear n 16-bit values.
PrimStatus Zero16_Generic(void* p, int32_t n);
PrimStatus Zero16_SSE(void* p, int32_t n);

// Copy n 32-bit values / n bytes; source and destination must not overlap.
PrimStatus Copy32(const void* src, void* dst, int32_t n);
PrimStatus CopyBytes_Generic(const void* src, void* dst, int32_t n);
PrimStatus CopyBytes_SSE(const void* src, void* dst, int32_t n);
PrimStatus CopyBytes_SSE2(const void* src, void* dst, int32_t n);
PrimStatus CopyBytes_SSE3(const void* src, void* dst, int32_t n);

uint8_t* CopyBytesKernel_Generic(const uint8_t* src, uint8_t* dst, size_t count);
uint8_t* CopyBytesSmallKernel_SSE(const uint8_t* src, uint8_t* dst, size_t count);
uint8_t* CopyBytesKernel_SSE(const uint8_t* src, uint8_t* dst, size_t count);
uint8_t* CopyBytesLargeKernel_SSE(const uint8_t* src, uint8_t* dst, size_t count);
void PrefetchBlockKernel_SSE(const uint8_t* address, size_t count);
uint8_t* CopyBytesKernel_SSE2(const uint8_t* src, uint8_t* dst, size_t count);
uint8_t* CopyBytesKernel_SSE3(const uint8_t* src, uint8_t* dst, size_t count);
