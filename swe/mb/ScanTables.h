#pragma once
// The 4x4 and 8x8 scans in the two forms the primitives take: forward
// (raster position by scan position) and inverse (scan position by raster
// position).
#include "block/H264Tables.h"

#include <cstdint>

namespace SWE {

struct Scan4x4 {
  uint32_t forward[16];
  int16_t inverse[16];
};

inline constexpr Scan4x4 MakeScan4x4(const uint8_t (&scan)[16]) {
  Scan4x4 s{};
  for (int i = 0; i < 16; ++i) {
    s.forward[i] = scan[i];
    s.inverse[scan[i]] = static_cast<int16_t>(i);
  }
  return s;
}

inline constexpr Scan4x4 FrameScan4x4 = MakeScan4x4(ZigzagScan4x4);
inline constexpr Scan4x4 FieldScan4x4Tables = MakeScan4x4(FieldScan4x4);

inline const Scan4x4& ScanFor(int32_t fieldPicture) { return fieldPicture ? FieldScan4x4Tables : FrameScan4x4; }

struct Scan8x8 {
  uint8_t forward[64];
  uint16_t inverse[64];
};

inline constexpr Scan8x8 MakeScan8x8(const uint8_t (&scan)[64]) {
  Scan8x8 s{};
  for (int i = 0; i < 64; ++i) {
    s.forward[i] = scan[i];
    s.inverse[scan[i]] = static_cast<uint16_t>(i);
  }
  return s;
}

inline constexpr Scan8x8 FrameScan8x8 = MakeScan8x8(ZigzagScan8x8);
inline constexpr Scan8x8 FieldScan8x8Tables = MakeScan8x8(FieldScan8x8);

inline const Scan8x8& Scan8x8For(int32_t fieldPicture) { return fieldPicture ? FieldScan8x8Tables : FrameScan8x8; }

}  // namespace SWE
