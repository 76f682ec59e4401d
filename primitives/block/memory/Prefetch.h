#pragma once
// Hints that fetch a cache line before its first read or write: they change
// no result and cannot fault, whatever the address, so addresses may lie
// outside any array (they are made as integers, without pointer
// arithmetic). Always inlined: GCC sees no effect in a function that only
// prefetches and drops calls of it, so a prefetch wrapped in an ordinary
// function silently does nothing (check with objdump | grep prefetch).
#include <cstddef>
#include <cstdint>

constexpr uintptr_t kCacheLineBytes = 64;

[[gnu::always_inline]] inline void PrefetchLine(uintptr_t address) {
  __builtin_prefetch(reinterpret_cast<const void*>(address));
}
[[gnu::always_inline]] inline void PrefetchLine(const void* address) { __builtin_prefetch(address); }
[[gnu::always_inline]] inline void PrefetchLineForWrite(uintptr_t address) {
  __builtin_prefetch(reinterpret_cast<const void*>(address), 1, 3);
}

// The lines at `first` and in the Rows - 1 rows after it, `step` bytes apart.
template <int Rows>
[[gnu::always_inline]] inline void PrefetchRows(uintptr_t first, ptrdiff_t step) {
#pragma GCC unroll 32
  for (int r = 0; r < Rows; ++r) PrefetchLine(first + static_cast<uintptr_t>(r * step));
}

// The next macroblock's rows of a 16-wide block of a plane (16 samples on),
// when they start a line of their own: the next block lies in this one's
// lines unless this one's last sample is in the last 16 of a line.
[[gnu::always_inline]] inline void PrefetchNextBlockRows(const uint8_t* block, ptrdiff_t step) {
  if ((reinterpret_cast<uintptr_t>(block + 15) & (kCacheLineBytes - 16)) != kCacheLineBytes - 16) return;
  PrefetchRows<16>(reinterpret_cast<uintptr_t>(block + 31), step);
}
