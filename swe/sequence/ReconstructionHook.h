#pragma once
#include <cstdint>

namespace SWE {

// One reconstructed picture as a decoder would output it: after deblocking
// (non-reference pictures included when the test asks for it), cropped to
// the picture size.
struct ReconstructedPicture {
  int32_t displayIndex = 0;   // input number of the picture (display order)
  int32_t width = 0;          // luma samples; chroma (width + 1) / 2
  int32_t height = 0;         // luma rows; chroma (height + 1) / 2
  const uint8_t* planes[3] = {nullptr, nullptr, nullptr};  // Y, Cb, Cr
  int32_t pitches[3] = {0, 0, 0};
};

// Test-only hook, called on the coding thread once per coded frame (after
// both fields of a field pair); the planes are valid during the call only.
using ReconstructedPictureHook = void (*)(void* context, const ReconstructedPicture& picture);

}  // namespace SWE
