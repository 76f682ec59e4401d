// Loading input pictures into encoder frames.
#include "sequence/H264EncoderFrame.h"
#include "sequence/H264VideoEncoder.h"
#include "base/SweTrace.h"

#include "block/memory/Memory.h"
#include "resize/ResizePlane.h"

#include <cstring>

namespace SWE {
namespace {

constexpr uint8_t kChromaFill = 128;

}  // namespace

int32_t CopyPicturePlane(const uint8_t* source, int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                         int32_t rows, int32_t rowBytes) {
  if (source == nullptr || destination == nullptr) return -1;
  if (rows < 1 || rowBytes < 1) return 0;
  const int32_t magnitude = sourcePitch < 0 ? -sourcePitch : sourcePitch;
  if (sourcePitch == destinationPitch && magnitude == rowBytes) {
    // Rows back to back in both planes: one block, which for a negative pitch
    // ends at the given first row.
    const size_t total = static_cast<size_t>(rows) * static_cast<size_t>(magnitude);
    const ptrdiff_t first = sourcePitch < 0 ? static_cast<ptrdiff_t>(rows - 1) * sourcePitch : 0;
    std::memcpy(destination + first, source + first, total);
    return 0;
  }
  for (int32_t row = 0; row < rows; ++row) {
    std::memcpy(destination, source, static_cast<size_t>(rowBytes));
    source += sourcePitch;
    destination += destinationPitch;
  }
  return 0;
}

Status LoadPicturePlanes(int32_t srcWidth, int32_t srcHeight, const int32_t srcPitch[3], int32_t dstWidth,
                         int32_t dstHeight, const H264PictureDescriptor* source, uint8_t* dstY, uint8_t* dstU,
                         uint8_t* dstV, int32_t dstPitch) {
  if (srcWidth == dstWidth && srcHeight == dstHeight) {
    const uint32_t halfWidth = static_cast<uint32_t>(srcWidth) >> 1;
    const uint32_t halfHeight = static_cast<uint32_t>(srcHeight) >> 1;
    int32_t failed = CopyPicturePlane(source->plane[0], srcPitch[0], dstY, dstPitch, srcHeight, srcWidth);
    failed |= CopyPicturePlane(source->plane[2], srcPitch[2], dstV, dstPitch, static_cast<int32_t>(halfHeight),
                               static_cast<int32_t>(halfWidth));
    failed |= CopyPicturePlane(source->plane[1], srcPitch[1], dstU, dstPitch, static_cast<int32_t>(halfHeight),
                               static_cast<int32_t>(halfWidth));
    return failed != 0 ? SWE_NULL_POINTER : SWE_OK;
  }
  Trace("\n264E Warning! resizing %d x %d to %d x %d!", srcWidth, srcHeight, dstWidth, dstHeight);
  const double xFactor = static_cast<double>(static_cast<uint32_t>(dstWidth)) / static_cast<uint32_t>(srcWidth);
  const double yFactor = static_cast<double>(static_cast<uint32_t>(dstHeight)) / static_cast<uint32_t>(srcHeight);
  PrimStatus status = ResizePlane(source->plane[0], srcWidth, srcHeight, srcPitch[0],
                                  PrimRect{0, 0, srcWidth, srcHeight}, dstY, dstPitch, dstWidth, dstHeight, xFactor,
                                  yFactor, RESIZE_LINEAR);
  const int32_t sw2 = srcWidth / 2;
  const int32_t sh2 = srcHeight / 2;
  const PrimRect chromaRect{0, 0, sw2, sh2};
  if (status == PRIM_OK)
    status = ResizePlane(source->plane[2], sw2, sh2, srcPitch[2], chromaRect, dstV, dstPitch, dstWidth / 2,
                         dstHeight / 2, xFactor, yFactor, RESIZE_LINEAR);
  if (status == PRIM_OK)
    status = ResizePlane(source->plane[1], sw2, sh2, srcPitch[1], chromaRect, dstU, dstPitch, dstWidth / 2,
                         dstHeight / 2, xFactor, yFactor, RESIZE_LINEAR);
  // A picture that was not resized must not be coded from what the frame held.
  return status == PRIM_OK ? SWE_OK : SWE_OPERATION_FAILED;
}

void H264EncoderFrame::SetPictureMargins() {
  const int32_t w = m_picWidth;
  const int32_t h = m_picHeight < m_height ? m_picHeight : m_height;
  const int32_t W = m_width;
  const int32_t H = m_height;
  const int32_t p = m_pitch;
  // Right margin: whenever the picture is narrower than the frame, every row,
  // so that no byte of a reused frame's last picture reaches the coder.
  const int32_t w4 = w & ~3;
  const int32_t n = W - w4;
  if (n > 0 && w4 >= 0) {
    for (int32_t row = 0; row < h; ++row) ::ZeroBytes(m_pY + static_cast<ptrdiff_t>(row) * p + w4, n);
    if (n / 2 > 0) {
      for (int32_t r = 0; r < h / 2; ++r) {
        ::FillBytes(kChromaFill, m_pU + static_cast<ptrdiff_t>(r) * p + w4 / 2, n / 2);
        ::FillBytes(kChromaFill, m_pV + static_cast<ptrdiff_t>(r) * p + w4 / 2, n / 2);
      }
    }
  }
  // Bottom margin: every luma row from the picture's last one to 16 rows below
  // the frame, and every chroma row to 8 below it, whole pitch. A picture of
  // the frame's full height still gets the rows below the frame, and an odd
  // height still gets its last Cr row, so that a reused frame matches a new one.
  if (h >= 0 && h < H + 16) {
    ::ZeroBytes(m_pY + static_cast<ptrdiff_t>(h) * p, (H + 16 - h) * p);
    ::FillBytes(kChromaFill, m_pU + static_cast<ptrdiff_t>(h / 2) * p, (H / 2 + 8 - h / 2) * p);
  }
}

Status H264EncoderFrame::LoadPicture(const H264PictureDescriptor* input) {
  if (input == nullptr || m_pY == nullptr) return SWE_NULL_POINTER;
  SetPictureMargins();
  return LoadPicturePlanes(input->width, input->height, input->pitch, m_picWidth, m_picHeight, input, m_pY, m_pU,
                           m_pV, m_pitch);
}

int32_t H264VideoEncoder::AcquireInputFrame(MediaData* input, H264EncoderFrame** frame) {
  if (frame == nullptr) return SWE_NULL_POINTER;
  *frame = nullptr;
  if (input == nullptr) return SWE_NULL_POINTER;
  auto* video = DynamicCast<VideoData>(input);
  if (video == nullptr) return SWE_INVALID_PARAMS;
  for (int32_t i = 0; i < 3; ++i) {
    m_InputDesc.plane[i] = video->m_pPlaneTable[i];
    m_InputDesc.pitch[i] = video->m_pPitchTable[i];
  }
  Status loadStatus = SWE_OK;
  H264EncoderFrame* f = m_FrameList.InsertFrame(&m_InputDesc, FrameSize{m_OutputDescCopy.width, m_OutputDescCopy.height},
                                                FrameSize{m_PaddedWidth, m_PaddedHeight}, &loadStatus);
  *frame = f;
  if (f != nullptr) return 0;
  return loadStatus != SWE_OK ? loadStatus : SWE_E_OUTOFMEMORY;
}

int32_t H264VideoEncoder::AcquireInputFrameToFill(H264EncoderFrame** frame) {
  if (frame == nullptr) return SWE_NULL_POINTER;
  *frame = m_FrameList.InsertFrameToFill(FrameSize{m_OutputDescCopy.width, m_OutputDescCopy.height},
                                         FrameSize{m_PaddedWidth, m_PaddedHeight});
  return *frame != nullptr ? 0 : SWE_E_OUTOFMEMORY;
}

int32_t ReleaseInputFrame(H264EncoderFrame** frame) {
  if (frame == nullptr || *frame == nullptr || (*frame)->m_state != -1) return 0;
  H264EncoderFrame* f = *frame;
  f->m_bShortTerm[0] = f->m_bShortTerm[1] = 0;
  f->m_bLongTerm[0] = 0;
  f->m_bCoded = 1;
  *frame = nullptr;
  return 0;
}

int32_t MarkInputFrameQueued(H264EncoderFrame* frame) {
  if (frame != nullptr && frame->m_state == -1) frame->m_state = -2;
  return 0;
}

}  // namespace SWE
