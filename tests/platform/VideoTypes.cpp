#include "VideoTypes.h"

#include <cstring>

namespace platformtest {

namespace {

BITMAPINFOHEADER BitmapHeader(LONG width, LONG height, WORD bitCount) {
  BITMAPINFOHEADER header = {};
  header.biSize = sizeof(header);
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = bitCount;
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<DWORD>(((width * bitCount + 31) / 32) * 4 * height);
  return header;
}

// The subtype of an uncompressed RGB picture of this bit count.
const GUID* RgbSubtype(WORD bitCount) {
  switch (bitCount) {
    case 8: return &MEDIASUBTYPE_RGB8;
    case 24: return &MEDIASUBTYPE_RGB24;
    default: return &MEDIASUBTYPE_RGB32;
  }
}

ULONG PaletteBytes(WORD bitCount) { return bitCount <= 8 ? (1u << bitCount) * sizeof(RGBQUAD) : 0; }

void FillGreyPalette(BYTE* palette, WORD bitCount) {
  ULONG entries = 1u << bitCount;
  for (ULONG i = 0; i < entries; ++i) {
    auto* entry = reinterpret_cast<RGBQUAD*>(palette) + i;
    BYTE grey = static_cast<BYTE>(i * 255 / (entries - 1));
    entry->rgbBlue = entry->rgbGreen = entry->rgbRed = grey;
    entry->rgbReserved = 0;
  }
}

}  // namespace

CMediaType VideoInfoType(LONG width, LONG height, WORD bitCount) {
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(RgbSubtype(bitCount));
  type.SetFormatType(&FORMAT_VideoInfo);
  ULONG palette = PaletteBytes(bitCount);
  BYTE* block = type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER) + palette);
  std::memset(block, 0, sizeof(VIDEOINFOHEADER) + palette);
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(block);
  info->AvgTimePerFrame = 333333;
  info->bmiHeader = BitmapHeader(width, height, bitCount);
  if (palette) FillGreyPalette(block + sizeof(VIDEOINFOHEADER), bitCount);
  type.SetSampleSize(info->bmiHeader.biSizeImage);
  return type;
}

CMediaType VideoInfo2Type(LONG width, LONG height, DWORD aspectX, DWORD aspectY, WORD bitCount) {
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(RgbSubtype(bitCount));
  type.SetFormatType(&FORMAT_VideoInfo2);
  ULONG palette = PaletteBytes(bitCount);
  BYTE* block = type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2) + palette);
  std::memset(block, 0, sizeof(VIDEOINFOHEADER2) + palette);
  auto* info = reinterpret_cast<VIDEOINFOHEADER2*>(block);
  info->AvgTimePerFrame = 333333;
  info->dwPictAspectRatioX = aspectX;
  info->dwPictAspectRatioY = aspectY;
  info->bmiHeader = BitmapHeader(width, height, bitCount);
  if (palette) FillGreyPalette(block + sizeof(VIDEOINFOHEADER2), bitCount);
  type.SetSampleSize(info->bmiHeader.biSizeImage);
  return type;
}

CMediaType Mpeg2VideoType(LONG width, LONG height, DWORD aspectX, DWORD aspectY) {
  CMediaType type = VideoInfo2Type(width, height, aspectX, aspectY);
  type.SetFormatType(&FORMAT_MPEG2Video);
  // MPEG2VIDEOINFO: the VIDEOINFOHEADER2, then five DWORDs before the sequence header.
  type.ReallocFormatBuffer(132);
  std::memset(type.Format() + sizeof(VIDEOINFOHEADER2), 0, 132 - sizeof(VIDEOINFOHEADER2));
  return type;
}

}  // namespace platformtest
