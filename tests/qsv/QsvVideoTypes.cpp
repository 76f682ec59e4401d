/*
 * Builds DirectShow media types and filled pictures for an uncompressed format described by one
 * VideoFormat. Both type builders take the bitmap header and the sample size from the same helper,
 * so their format blocks agree on dimensions and bytes. Two sizes are kept apart: the header gives
 * the bytes of the picture itself, while the picture buffer is rounded up to aligned dimensions.
 */
#include "QsvVideoTypes.h"

#include <cstring>

namespace qsvtest {

namespace {

WORD BitCount(DWORD fourcc) {
  switch (fourcc) {
    case MAKEFOURCC('Y', 'U', 'Y', '2'):
      return 16;
    case BI_RGB:
      return 32;
    default:
      // The 4:2:0 formats average 12 bits: 8 of luma plus 4 of chroma. Any other FOURCC lands here
      // too.
      return 12;
  }
}

GUID SubtypeOf(DWORD fourcc) {
  // BI_RGB is zero, so patching it into Data1 below would not give RGB32, which has a GUID of its
  // own.
  if (fourcc == BI_RGB) return MEDIASUBTYPE_RGB32;
  GUID subtype = MEDIASUBTYPE_YUY2;  // the FOURCC subtype base
  subtype.Data1 = fourcc;
  return subtype;
}

BITMAPINFOHEADER Header(const VideoFormat& format) {
  BITMAPINFOHEADER header = {};
  header.biSize = sizeof(header);
  header.biWidth = format.width;
  header.biHeight = format.height;
  header.biPlanes = 1;
  header.biBitCount = BitCount(format.fourcc);
  header.biCompression = format.fourcc;
  // biHeight keeps its sign for the row order, but the byte count needs the magnitude: 176 x -144
  // at 12 bits gives 38016.
  const LONG h = format.height < 0 ? -format.height : format.height;
  header.biSizeImage = static_cast<DWORD>(format.width * h * header.biBitCount / 8);
  return header;
}

}  // namespace

CMediaType VideoInfoType(const VideoFormat& format) {
  CMediaType type(&MEDIATYPE_Video);
  const GUID subtype = SubtypeOf(format.fourcc);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_VideoInfo);
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  std::memset(info, 0, sizeof(*info));
  info->AvgTimePerFrame = format.avgTimePerFrame;
  info->bmiHeader = Header(format);
  type.SetSampleSize(info->bmiHeader.biSizeImage);
  return type;
}

CMediaType VideoInfo2Type(const VideoFormat& format, DWORD aspectX, DWORD aspectY, DWORD interlaceFlags) {
  CMediaType type(&MEDIATYPE_Video);
  const GUID subtype = SubtypeOf(format.fourcc);
  type.SetSubtype(&subtype);
  type.SetFormatType(&FORMAT_VideoInfo2);
  auto* info = reinterpret_cast<VIDEOINFOHEADER2*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
  std::memset(info, 0, sizeof(*info));
  info->AvgTimePerFrame = format.avgTimePerFrame;
  info->dwPictAspectRatioX = aspectX;
  info->dwPictAspectRatioY = aspectY;
  info->dwInterlaceFlags = interlaceFlags;
  info->bmiHeader = Header(format);
  type.SetSampleSize(info->bmiHeader.biSizeImage);
  return type;
}

long AlignedPictureBytes(const VideoFormat& format) {
  const LONG h = format.height < 0 ? -format.height : format.height;
  // Width rounds up to 16 and height to 32: 176 x 144 becomes 176 x 160, or 42240 bytes at 12
  // bits.
  const long width = (format.width + 15) & ~15;
  const long height = (h + 31) & ~31;
  return width * height * BitCount(format.fourcc) / 8;
}

std::vector<BYTE> TestPicture(const VideoFormat& format) {
  std::vector<BYTE> picture(AlignedPictureBytes(format), 0);
  // Planes are packed at the unaligned size. For 176 x 144 I420, U starts at 25344, V at 31680,
  // and the bytes from 38016 on stay zero.
  const size_t luma = static_cast<size_t>(format.width) * (format.height < 0 ? -format.height : format.height);
  const BYTE y = 0x10, u = 0x80, v = 0xC0;
  switch (format.fourcc) {
    case MAKEFOURCC('Y', 'U', 'Y', '2'):
      for (size_t i = 0; i + 3 < luma * 2; i += 4) {
        picture[i] = y;
        picture[i + 1] = u;
        picture[i + 2] = y;
        picture[i + 3] = v;
      }
      break;
    case MAKEFOURCC('N', 'V', '1', '2'):
      std::memset(picture.data(), y, luma);
      for (size_t i = 0; i + 1 < luma / 2; i += 2) {
        picture[luma + i] = u;
        picture[luma + i + 1] = v;
      }
      break;
    case MAKEFOURCC('Y', 'V', '1', '2'):
      std::memset(picture.data(), y, luma);
      std::memset(picture.data() + luma, v, luma / 4);
      std::memset(picture.data() + luma * 5 / 4, u, luma / 4);
      break;
    default:  // I420 and IYUV: U before V
      std::memset(picture.data(), y, luma);
      std::memset(picture.data() + luma, u, luma / 4);
      std::memset(picture.data() + luma * 5 / 4, v, luma / 4);
      break;
  }
  return picture;
}

}  // namespace qsvtest
