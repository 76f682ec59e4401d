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

// A share of the rows of the line after a block's (Rows rows of a block Width
// samples wide): each of the 64 / Width blocks of a line takes its own rows,
// so the blocks of one line fetch all of the next line's, a line of blocks
// ahead of its first read, a few lines a block instead of a burst.
template <int Width, int Rows>
[[gnu::always_inline]] inline void PrefetchShareOfNextLine(const uint8_t* block, ptrdiff_t step) {
  constexpr int kBlocks = static_cast<int>(kCacheLineBytes) / Width;
  constexpr int kShare = Rows / kBlocks;
  static_assert(kShare * kBlocks == Rows, "the blocks of a line share the rows evenly");
  const uintptr_t at = reinterpret_cast<uintptr_t>(block);
  const int share = static_cast<int>((at / Width) % kBlocks);
  PrefetchRows<kShare>(at + kCacheLineBytes + static_cast<uintptr_t>(share * kShare * step), step);
}
