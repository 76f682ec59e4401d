#pragma once
// Uncompressed video types for the Quick Sync object's tests.
#include "dshow/MediaType.h"

#include <amvideo.h>
#include <dvdmedia.h>

#include <vector>

namespace qsvtest {

struct VideoFormat {
  DWORD fourcc;  // NV12, I420, YV12, YUY2, IYUV, or BI_RGB for RGB32
  LONG width;
  LONG height;   // negative: top-down
  REFERENCE_TIME avgTimePerFrame = 333333;
};

// A FORMAT_VideoInfo type of the format.
CMediaType VideoInfoType(const VideoFormat& format);
// A FORMAT_VideoInfo2 type with a picture aspect ratio and interlace flags.
CMediaType VideoInfo2Type(const VideoFormat& format, DWORD aspectX, DWORD aspectY, DWORD interlaceFlags = 0);
// Bytes of a picture of the format at the aligned size the encoder reads.
long AlignedPictureBytes(const VideoFormat& format);
// A picture with distinct luma and chroma values (Y 0x10, U 0x80, V 0xC0) in
// the format's own layout, in a buffer of the aligned size.
std::vector<BYTE> TestPicture(const VideoFormat& format);

}  // namespace qsvtest
