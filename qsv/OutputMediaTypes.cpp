/*
 * Maps a codec, profile and stream format key to a compressed media subtype by scanning a small
 * constant table, where the first matching row wins.
 */
#include "OutputMediaTypes.h"

namespace {

struct OutputSubtype {
  mfxU32 codec;
  mfxU8 profile;  // 255: any
  GUID subtype;
  mfxU32 key;
};

const OutputSubtype kOutputSubtypes[] = {
    // FOURCC h264 and avc1.
    {MFX_CODEC_AVC, 255, {0x34363268, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}, 0},
    {MFX_CODEC_AVC, 255, {0x31637661, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}, 1},
};

}  // namespace

// The result points into the static table, so it stays valid for the life of the module and the
// caller must not free it.
const GUID* FindMediaSubtype(mfxU32 codec, mfxU8 profile, mfxU32 key) {
  for (const auto& row : kOutputSubtypes) {
    if (row.codec != codec || row.key != key) continue;
    if (row.profile == 255 || static_cast<mfxI8>(row.profile) == static_cast<mfxI8>(profile)) return &row.subtype;
  }
  return nullptr;
}
