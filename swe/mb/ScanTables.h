#pragma once
// The 4x4 and 8x8 scans in the two forms the primitives take: forward
// (raster position by scan position) and inverse (scan position by raster
// position), each in the element types its primitives read.
#include "block/H264Tables.h"

#include <cstdint>

namespace SWE {

template <int N, typename Forward, typename Inverse>
struct ScanTables {
  using InverseType = Inverse;
  Forward forward[N];
  Inverse inverse[N];
};
using Scan4x4 = ScanTables<16, uint32_t, int16_t>;
using Scan8x8 = ScanTables<64, uint8_t, uint16_t>;

template <typename Scan, int N>
inline constexpr Scan MakeScan(const uint8_t (&scan)[N]) {
  Scan s{};
  for (int i = 0; i < N; ++i) {
    s.forward[i] = scan[i];
    s.inverse[scan[i]] = static_cast<typename Scan::InverseType>(i);
  }
  return s;
}

inline constexpr Scan4x4 FrameScan4x4 = MakeScan<Scan4x4>(ZigzagScan4x4);
inline constexpr Scan4x4 FieldScan4x4Tables = MakeScan<Scan4x4>(FieldScan4x4);
inline constexpr Scan8x8 FrameScan8x8 = MakeScan<Scan8x8>(ZigzagScan8x8);
inline constexpr Scan8x8 FieldScan8x8Tables = MakeScan<Scan8x8>(FieldScan8x8);

inline const Scan4x4& ScanFor(int32_t fieldPicture) { return fieldPicture ? FieldScan4x4Tables : FrameScan4x4; }

// The bit of each 4x4 raster position's scan position: the quantisers give
// the scan positions of a block's levels as one mask from it, which the
// CAVLC records take.
struct ScanBits4x4 {
  uint16_t bits[16];
};

inline constexpr ScanBits4x4 MakeScanBits4x4(const uint8_t (&scan)[16]) {
  ScanBits4x4 b{};
  for (int i = 0; i < 16; ++i) b.bits[scan[i]] = static_cast<uint16_t>(1u << i);
  return b;
}

inline constexpr ScanBits4x4 FrameScanBits4x4 = MakeScanBits4x4(ZigzagScan4x4);
inline constexpr ScanBits4x4 FieldScanBits4x4 = MakeScanBits4x4(FieldScan4x4);

inline const ScanBits4x4& ScanBitsFor(int32_t fieldPicture) {
  return fieldPicture ? FieldScanBits4x4 : FrameScanBits4x4;
}
inline const Scan8x8& Scan8x8For(int32_t fieldPicture) { return fieldPicture ? FieldScan8x8Tables : FrameScan8x8; }

}  // namespace SWE
