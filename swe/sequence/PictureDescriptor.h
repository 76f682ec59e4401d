#pragma once
#include <cstdint>

namespace SWE {

class MediaData;

// The encoder's description of one picture: 17 32-bit words on the target.
// The word numbers are those the input path and the picture loop address.
struct H264PictureDescriptor {
  int32_t width;            // 0
  int32_t height;           // 1
  int32_t previousWidth;    // 2
  int32_t previousHeight;   // 3
  int32_t reserved4;        // 4
  int32_t reserved5;        // 5
  int32_t reserved6;        // 6 (a byte)
  int32_t pitch[3];         // 7..9: Y, Cb, Cr
  int32_t reserved10;       // 10
  int32_t size;             // 11: bytes (output: bytes written by this call)
  int32_t inputNumber;      // 12: output only
  uint8_t* plane[3];        // 13..15: Y, Cb, Cr (output: destination in 13)
  MediaData* output;        // 16
};

}  // namespace SWE
