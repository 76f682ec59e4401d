/*
 * Holds a byte buffer with a movable data window and, on top of it, the plane layout of a picture.
 * MediaData either owns its block, taken from the heap, or borrows the caller's; m_bOwnBuffer
 * records which, and Reset frees by it. VideoData derives plane addresses from its stored pitches,
 * height and colour format, so that geometry has to be in place before a buffer is attached. Alloc
 * follows this path: size, block, Init, SetBufferPointer, and ownership last.
 */
#include "sequence/MediaData.h"

namespace SWE {

MediaData::MediaData(uint32_t size) {
  if (size == 0) return;
  auto* block = static_cast<uint8_t*>(HeapAlloc(size));
  if (block == nullptr) return;  // an empty object reports itself on first use
  m_pBuffer = m_pData = block;
  m_BufferSize = size;
  m_bOwnBuffer = 1;
}

MediaData::~MediaData() {
  MediaData::Reset();
}

Status MediaData::Reset() {
  // A borrowed buffer is left to its owner. Times and frame type survive a reset.
  if (m_bOwnBuffer) HeapFree(m_pBuffer);
  m_BufferSize = m_DataSize = 0;
  m_pBuffer = m_pData = nullptr;
  m_bOwnBuffer = 0;
  m_Packets.Clear();
  return SWE_OK;
}

Status MediaData::SetBufferPointer(uint8_t* buffer, uint32_t size) {
  // Drops the old block first, so the new pointer must not lie in a block this object owns.
  Reset();
  m_pBuffer = m_pData = buffer;
  m_BufferSize = m_DataSize = size;
  return SWE_OK;
}

Status MediaData::SetDataSize(uint32_t size) {
  if (m_pBuffer == nullptr) return SWE_NULL_POINTER;
  // Bytes from the data pointer to the buffer's end: 1000 bytes with the pointer moved 100 in
  // leave room for 900.
  uint32_t room = m_BufferSize - static_cast<uint32_t>(m_pData - m_pBuffer);
  if (size > room) return SWE_OPERATION_FAILED;
  m_DataSize = size;
  return SWE_OK;
}

Status MediaData::MoveDataPointer(int32_t offset) {
  if (offset >= 0) {
    if (m_DataSize < static_cast<uint32_t>(offset)) return SWE_OPERATION_FAILED;
  } else {
    uint32_t front = static_cast<uint32_t>(m_pData - m_pBuffer);
    // Unsigned negation gives the distance back even for INT32_MIN, whose signed negation would
    // overflow.
    if (front < 0u - static_cast<uint32_t>(offset)) return SWE_OPERATION_FAILED;
  }
  m_pData += offset;
  // The window's end stays put: moving by -4 with 10 data bytes subtracts 0xFFFFFFFC, which wraps
  // to 14.
  m_DataSize -= static_cast<uint32_t>(offset);
  return SWE_OK;
}

Status MediaData::GetTime(double* start, double* end) const {
  if (start) *start = m_StartTime;
  if (end) *end = m_EndTime;
  return SWE_OK;
}

Status MediaData::SetTime(double start, double end) {
  m_StartTime = start;
  m_EndTime = end;
  return SWE_OK;
}

namespace {

// Width taken up to the next multiple of 128.
uint32_t Aligned128(int32_t width) {
  return (static_cast<uint32_t>(width) + 127u) & ~127u;
}

constexpr uint32_t kUnsupportedSize = 0xFFFFFFFFu;

}  // namespace

uint32_t GetVideoBufferSize(int32_t height, int32_t colorFormat, int32_t width) {
  const uint32_t w = Aligned128(width);
  const uint32_t h = static_cast<uint32_t>(height);
  switch (colorFormat) {
    case 0: case 5: case 1: return w * h * 3 / 2;
    case 6: return w * h * 2;
    case 7: return w * h * 4;
    // Single-plane formats round the row's bytes, not its pixels: width 130 gives 260 bytes and a
    // row of 384, not 2 * 256.
    case 2: case 3: case 13: case 14: case 15: return Aligned128(2 * width) * h;
    case 11: return Aligned128(4 * width) * h;
    case 12: return Aligned128(3 * width) * h;
    default: return kUnsupportedSize;
  }
}

VideoData::VideoData()
    : MediaData(0), m_pPlaneTable(m_Planes), m_pPitchTable(m_Pitches), m_pColorFormat(&m_ColorFormat) {}

VideoData::~VideoData() {
  VideoData::Reset();
}

Status VideoData::SetBufferPointer(uint8_t* buffer, uint32_t size) {
  Reset();
  m_pBuffer = m_pData = buffer;
  m_BufferSize = m_DataSize = size;
  const int32_t* pitch = m_pPitchTable;
  const int32_t h = m_Height;
  m_Planes[0] = buffer;
  m_Planes[1] = m_Planes[2] = nullptr;
  switch (m_ColorFormat) {
    case 0: case 5:
      // For 720 x 480 the pitches are 768 and 384: the second plane starts at 368640, the third at
      // 460800, and the end is 552960, as GetVideoBufferSize computes.
      m_Planes[1] = buffer + pitch[0] * h;
      m_Planes[2] = m_Planes[1] + pitch[1] * (h / 2);
      break;
    case 1:
      m_Planes[1] = buffer + pitch[0] * h;
      break;
    case 6: case 7:
      m_Planes[1] = buffer + pitch[0] * h;
      m_Planes[2] = m_Planes[1] + pitch[1] * h;
      break;
    default:
      break;
  }
  return SWE_OK;
}

Status VideoData::Init(int32_t width, int32_t height, int32_t colorFormat, uint8_t* buffer) {
  // Rejects an unknown format before a member changes; the default case below is therefore left
  // with the two-byte formats.
  if (GetVideoBufferSize(height, colorFormat, width) == kUnsupportedSize) return SWE_INVALID_PARAMS;
  const int32_t w = static_cast<int32_t>(Aligned128(width));
  switch (colorFormat) {
    case 0: case 5: case 6:
      m_Pitches[0] = w; m_Pitches[1] = m_Pitches[2] = w / 2; break;
    case 1:
      m_Pitches[0] = m_Pitches[1] = w; m_Pitches[2] = 0; break;
    case 7:
      m_Pitches[0] = m_Pitches[1] = m_Pitches[2] = w; break;
    case 11:
      m_Pitches[0] = static_cast<int32_t>(Aligned128(4 * width)); m_Pitches[1] = m_Pitches[2] = 0; break;
    case 12:
      m_Pitches[0] = static_cast<int32_t>(Aligned128(3 * width)); m_Pitches[1] = m_Pitches[2] = 0; break;
    default:
      m_Pitches[0] = static_cast<int32_t>(Aligned128(2 * width)); m_Pitches[1] = m_Pitches[2] = 0; break;
  }
  Status status = SetInfo(width, height, colorFormat);
  if (status != SWE_OK) return status;
  if (buffer == nullptr) {
    m_Planes[0] = m_Planes[1] = m_Planes[2] = nullptr;
    return SWE_OK;
  }
  return SetBufferPointer(buffer, GetVideoBufferSize(height, colorFormat, width));
}

Status VideoData::Alloc(int32_t width, int32_t height, int32_t colorFormat) {
  Reset();
  uint32_t size = GetVideoBufferSize(height, colorFormat, width);
  if (size == 0 || size == kUnsupportedSize) return SWE_ALLOC_FAILED;
  auto* block = static_cast<uint8_t*>(HeapAlloc(size));
  if (block == nullptr) return SWE_ALLOC_FAILED;
  Status status = Init(width, height, colorFormat, block);
  // Set last because Init reaches Reset through SetBufferPointer, which clears the flag; set
  // earlier, it would be lost and the block would leak.
  m_bOwnBuffer = 1;
  return status;
}

Status VideoData::SetInfo(int32_t width, int32_t height, int32_t colorFormat) {
  m_Width = width;
  m_Height = height;
  m_ColorFormat = colorFormat;
  return SWE_OK;
}

Status VideoData::GetInfo(int32_t* width, int32_t* height, int32_t* colorFormat) const {
  if (width) *width = m_Width;
  if (height) *height = m_Height;
  if (colorFormat) *colorFormat = m_ColorFormat;
  return SWE_OK;
}

}  // namespace SWE
