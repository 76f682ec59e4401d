// The Quick Sync object's media types: which uncompressed video it takes,
// how an accepted type becomes the encoder's and the VPP stage's frame
// descriptions, the compressed types it offers, the output buffers, and the
// surface description of an input sample.
#include "EncVideoFilter.h"
#include "EncoderParameters.h"
#include "MediaTypeUtilities.h"
#include "OutputMediaTypes.h"

#include <dvdmedia.h>

#include <cstring>
#include <new>

namespace {

// Compared with width times height in DescribeInput: 2560x1440 is 3,686,400 pixels and passes in
// each accepted format, while 3840x2160 is 8,294,400 and passes only as NV12.
constexpr mfxU32 kMaxPixelsBeyondNv12 = 4000000;

const GUID kSubtypeI420 = {0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

bool IsAcceptedSubtype(const GUID& subtype) {
  return subtype == MEDIASUBTYPE_NV12 || subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_YV12 ||
         subtype == kSubtypeI420 || subtype == MEDIASUBTYPE_IYUV || subtype == MEDIASUBTYPE_RGB32;
}

// Field order matters only for video that is flagged interlaced and not marked bob-or-weave;
// everything else is coded as progressive. Interlaced with Field1First gives top field first,
// without it bottom field first.
mfxU16 PicStructOf(DWORD interlaceFlags) {
  if (!(interlaceFlags & AMINTERLACE_IsInterlaced)) return MFX_PICSTRUCT_PROGRESSIVE;
  if (interlaceFlags & AMINTERLACE_DisplayModeBobOrWeave) return MFX_PICSTRUCT_PROGRESSIVE;
  return (interlaceFlags & AMINTERLACE_Field1First) ? MFX_PICSTRUCT_FIELD_TFF : MFX_PICSTRUCT_FIELD_BFF;
}

// The bitmap header of a VIDEOINFOHEADER2 or VIDEOINFOHEADER block, else null.
const BITMAPINFOHEADER* VideoBitmapHeader(const AM_MEDIA_TYPE& type) {
  if (type.formattype != FORMAT_VideoInfo2 && type.formattype != FORMAT_VideoInfo) return nullptr;
  return GetBitmapInfoHeader(&type);
}

LONG Magnitude(LONG value) { return value < 0 ? -value : value; }

}  // namespace

// Builds the descriptions on copies and leaves the object's own untouched, so CheckInputType can
// use it for a mere proposal and SetMediaType for the real change. After a refusal the output may
// be partly filled and must not be used.
HRESULT CEncVideoFilter::DescribeInput(const CMediaType* type, InputDescription* d) {
  if (!type) return E_POINTER;
  if (type->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  // Both format blocks are brought into this one form. What a VIDEOINFOHEADER does not supply
  // stays 0: its empty source rectangle makes the size come from the bitmap header, and its
  // interlace flags mean progressive.
  VIDEOINFOHEADER2 v = {};
  if (type->formattype == FORMAT_VideoInfo2) {
    if (!type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER2)) return VFW_E_TYPE_NOT_ACCEPTED;
    std::memcpy(&v, type->pbFormat, sizeof(v));
  } else if (type->formattype == FORMAT_VideoInfo) {
    if (!type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) return VFW_E_TYPE_NOT_ACCEPTED;
    const VIDEOINFOHEADER* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    v.bmiHeader = info->bmiHeader;
    v.AvgTimePerFrame = info->AvgTimePerFrame;
    // Without an aspect ratio in the format, the picture's own size serves, rounded down to even
    // like the crop size below: 1281x721 gives 1280:720.
    v.dwPictAspectRatioX = static_cast<DWORD>(info->bmiHeader.biWidth) & ~1u;
    v.dwPictAspectRatioY = static_cast<DWORD>(Magnitude(info->bmiHeader.biHeight)) & ~1u;
  }
  if (!IsAcceptedSubtype(type->subtype)) return VFW_E_TYPE_NOT_ACCEPTED;

  // Codec, rate control and the other settings carry over from the present parameters; only what
  // the type determines is replaced.
  d->encoder = m_mfxEncParams;
  d->vpp = m_mfxVppParams;
  mfxFrameInfo& coded = d->encoder.params.mfx.FrameInfo;
  coded.FourCC = MFX_FOURCC_NV12;
  // The source rectangle goes before the bitmap size, since a bitmap can be wider than the picture
  // it holds.
  const LONG sourceWidth = v.rcSource.right - v.rcSource.left;
  const LONG sourceHeight = v.rcSource.bottom - v.rcSource.top;
  // A top-down picture has a negative height; its size is the same.
  const mfxU16 w = static_cast<mfxU16>(sourceWidth > 0 ? sourceWidth : v.bmiHeader.biWidth);
  const mfxU16 h = static_cast<mfxU16>(sourceHeight > 0 ? sourceHeight : Magnitude(v.bmiHeader.biHeight));
  // The cast makes the product unsigned: two 16-bit values would otherwise be multiplied as int
  // and could overflow.
  if (static_cast<mfxU32>(w) * h > kMaxPixelsBeyondNv12 && type->subtype != MEDIASUBTYPE_NV12)
    return VFW_E_TYPE_NOT_ACCEPTED;
  coded.CropX = 0;
  coded.CropY = 0;
  // The coded picture is 4:2:0, with one chroma sample for two pixels each way, so an odd last
  // column or row is cut off.
  coded.CropW = static_cast<mfxU16>(w & ~1);
  coded.CropH = static_cast<mfxU16>(h & ~1);
  // The surface is rounded up to multiples of 16 across and 32 down, while the crop keeps the
  // visible size: 1920x1080 gives 1920x1088, and 1366x768 gives 1376x768.
  coded.Width = static_cast<mfxU16>((coded.CropW + 15) & ~15);
  coded.Height = static_cast<mfxU16>((coded.CropH + 31) & ~31);
  coded.PicStruct = PicStructOf(v.dwInterlaceFlags);
  if (DisplayAspectToPixelAspect(v.dwPictAspectRatioX, v.dwPictAspectRatioY, coded.CropW, coded.CropH,
                                 &coded.AspectRatioW, &coded.AspectRatioH) != MFX_ERR_NONE)
    return E_FAIL;
  // This refusal also lets SetMediaType write through m_pRateInfo without a test of its own.
  if (!m_pRateInfo) return E_OUTOFMEMORY;
  DWORD stored = 0;
  LoadTargetFrameRate(&stored);
  double rate;
  // A stored rate, in hundredths, overrides the type's: 2997 means 29.97. Otherwise the frame
  // duration in units of 100 ns decides, so 400,000 gives 25.
  if (stored != 0) {
    rate = stored / 100.0;
  } else if (v.AvgTimePerFrame > 0) {
    rate = 10000000.0 / static_cast<double>(v.AvgTimePerFrame);
  } else {
    // No frame duration and no stored rate: no frame rate to encode at.
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  const mfxStatus ratio = FrameRateToRatio(rate, &coded.FrameRateExtN, &coded.FrameRateExtD);
  if (ratio != MFX_ERR_NONE) return ratio;
  coded.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
  d->encoder.params.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;

  mfxFrameInfo& in = d->vpp.vpp.In;
  in = coded;
  d->useCscPlugin = FALSE;
  d->swapChroma = FALSE;
  if (type->subtype == MEDIASUBTYPE_YUY2) {
    in.FourCC = MFX_FOURCC_YUY2;
  } else if (type->subtype == MEDIASUBTYPE_YV12 || type->subtype == kSubtypeI420 ||
             type->subtype == MEDIASUBTYPE_IYUV) {
    // The three planar formats share one FourCC. I420 and IYUV store U before V, the reverse of
    // YV12, and the swap flag records that.
    in.FourCC = MFX_FOURCC_YV12;
    d->swapChroma = type->subtype != MEDIASUBTYPE_YV12;
  } else if (type->subtype == MEDIASUBTYPE_RGB32) {
    in.FourCC = MFX_FOURCC_RGB4;
    // RGB input gets its odd column back. At a width of 1281 the crop and surface are both 1280,
    // too narrow, so the plugin is needed; at 1283 the surface is 1296 and holds it.
    if (in.CropW != w) {
      in.CropW = w;
      if (w > in.Width) d->useCscPlugin = TRUE;
    }
    // A positive height means the rows are stored bottom-up, which needs the plugin at whatever
    // width.
    if (v.bmiHeader.biHeight > 0) {
      d->useCscPlugin = TRUE;
      if (in.CropH != h) in.CropH = h;
    }
  }
  in.AspectRatioW = coded.AspectRatioW;
  in.AspectRatioH = coded.AspectRatioH;
  if (DisplayAspectToPixelAspect(v.dwPictAspectRatioX, v.dwPictAspectRatioY, coded.CropW, coded.CropH,
                                 &coded.AspectRatioW, &coded.AspectRatioH) != MFX_ERR_NONE)
    return E_FAIL;
  // The VPP stage hands over just what the encoder expects: NV12 at the even crop size.
  d->vpp.vpp.Out = coded;
  // With a preset other than 0 or -1 the earlier bitrate is dropped, so the estimate below is made
  // afresh for this frame size and rate.
  if (m_config.Preset != 0 && m_config.Preset != static_cast<DWORD>(-1)) d->encoder.params.mfx.TargetKbps = 0;
  if (d->encoder.params.mfx.TargetKbps == 0) {
    const mfxU16 kbps = EstimateDefaultBitrate(d->encoder.params.mfx.CodecId, d->encoder.params.mfx.TargetUsage,
                                               coded.Width, coded.Height, rate);
    d->encoder.params.mfx.TargetKbps = kbps;
    d->encoder.params.mfx.MaxKbps = kbps;
  }
  d->frameRate = rate;
  return S_OK;
}

HRESULT CEncVideoFilter::CheckInputType(const CMediaType* type) {
  // Only a proposal: the object's descriptions change when the type is set.
  InputDescription description;
  return DescribeInput(type, &description);
}

// The input type is described again because CheckInputType kept nothing. The members change only
// once the description has succeeded, so a refused type leaves the earlier state whole.
HRESULT CEncVideoFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* type) {
  if (direction != PINDIR_INPUT) return CTransformFilter::SetMediaType(direction, type);
  CAutoLock lock(&m_csEncoderLock);
  InputDescription description;
  const HRESULT hr = DescribeInput(type, &description);
  if (FAILED(hr)) return hr;
  m_mfxEncParams = description.encoder;
  m_mfxVppParams = description.vpp;
  m_bUseCscPlugin = description.useCscPlugin;
  m_bSwapChroma = description.swapChroma;
  // Must follow the assignment of m_mfxVppParams, which is what NeedsVpp judges.
  m_bVppNeeded = m_pEncoder ? m_pEncoder->NeedsVpp(&m_mfxVppParams) : FALSE;
  m_pRateInfo->frameRate = description.frameRate;
  return S_OK;
}

HRESULT CEncVideoFilter::CheckTransform(const CMediaType* input, const CMediaType* output) {
  (void)input;
  if (!output || output->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  // Only the compressed types this object offers.
  for (mfxU32 key = 0; key < 2; ++key) {
    const GUID* subtype = FindMediaSubtype(m_codec, static_cast<mfxU8>(m_mfxEncParams.params.mfx.CodecProfile), key);
    if (subtype && *subtype == output->subtype) return S_OK;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

// Answers from the input pin's current type, not from m_bUseCscPlugin, and applies the same two
// conditions as DescribeInput.
bool CEncVideoFilter::NeedsCscPlugin() {
  if (!m_pInput) return false;
  const BITMAPINFOHEADER* header = VideoBitmapHeader(m_pInput->CurrentMediaType());
  if (!header || header->biCompression != BI_RGB) return false;
  if (header->biHeight > 0) return true;
  // True for widths one above a multiple of 16, where rounding down to even loses the column the
  // surface would need: 1281 gives true, 1283 false.
  return (header->biWidth - 1) % 16 == 0;
}

bool CEncVideoFilter::UpdateFrameInfo(const mfxFrameInfo* frame) {
  // With a VPP stage the encoder sees that stage's output, so the passed frame is not read at all;
  // without one it must not be null.
  const mfxFrameInfo& reference = m_bVppNeeded ? m_mfxVppParams.vpp.Out : *frame;
  mfxFrameInfo& coded = m_mfxEncParams.params.mfx.FrameInfo;
  // Only position and size decide whether there is a change, but a change then takes over the
  // whole description. True tells the caller that the encoder's frame differs from before.
  if (coded.CropX == reference.CropX && coded.CropY == reference.CropY && coded.CropW == reference.CropW &&
      coded.CropH == reference.CropH && coded.Width == reference.Width && coded.Height == reference.Height)
    return false;
  coded = reference;
  return true;
}

HRESULT CEncVideoFilter::GetMediaType(int position, CMediaType* type) {
  if (!type || !m_pInput) return E_POINTER;
  if (!m_pInput->IsConnected()) return E_UNEXPECTED;
  if (position < 0) return E_FAIL;
  if (position > 1) return VFW_S_NO_MORE_ITEMS;
  const CMediaType& input = m_pInput->CurrentMediaType();
  VIDEOINFOHEADER2* block = reinterpret_cast<VIDEOINFOHEADER2*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER2)));
  if (!block) return E_UNEXPECTED;
  std::memset(block, 0, sizeof(*block));
  // Starting from the input's format block keeps values the encoder does not determine, such as
  // the bit error rate; the size, bitrate, aspect and frame time are then overwritten.
  if (input.formattype == FORMAT_VideoInfo2 && input.pbFormat && input.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    std::memcpy(block, input.pbFormat, sizeof(*block));
  } else if (input.formattype == FORMAT_VideoInfo && input.pbFormat && input.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const VIDEOINFOHEADER* info = reinterpret_cast<const VIDEOINFOHEADER*>(input.pbFormat);
    block->rcSource = info->rcSource;
    block->rcTarget = info->rcTarget;
    block->dwBitRate = info->dwBitRate;
    block->dwBitErrorRate = info->dwBitErrorRate;
    block->AvgTimePerFrame = info->AvgTimePerFrame;
    block->bmiHeader = info->bmiHeader;
  } else {
    CoTaskMemFree(block);
    return E_UNEXPECTED;
  }
  const mfxFrameInfo& coded = m_mfxEncParams.params.mfx.FrameInfo;
  block->rcSource.right = block->rcTarget.right = coded.CropW;
  block->bmiHeader.biWidth = coded.CropW;
  block->rcSource.bottom = block->rcTarget.bottom = coded.CropH;
  block->bmiHeader.biHeight = coded.CropH;
  block->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  block->dwBitRate = static_cast<DWORD>(m_mfxEncParams.params.mfx.TargetKbps) * 1000;
  // The picture aspect is the crop size times the pixel aspect: 720x576 with 16:15 pixels gives
  // 11520:8640, which is 4:3.
  block->dwPictAspectRatioX = static_cast<DWORD>(coded.CropW) * coded.AspectRatioW;
  block->dwPictAspectRatioY = static_cast<DWORD>(coded.CropH) * coded.AspectRatioH;
  const double rate = m_pRateInfo ? m_pRateInfo->frameRate : 0.0;
  // A rate of 25 gives 400,000 units of 100 ns; an unknown rate gives 0 instead of a division by
  // zero.
  block->AvgTimePerFrame = rate > 0 ? static_cast<REFERENCE_TIME>(10000000.0 / rate) : 0;
  block->dwControlFlags = 0;
  block->dwInterlaceFlags = 0;
  const GUID* subtype =
      FindMediaSubtype(m_codec, static_cast<mfxU8>(m_mfxEncParams.params.mfx.CodecProfile), static_cast<mfxU32>(position));
  if (!subtype) {
    CoTaskMemFree(block);
    return VFW_S_NO_MORE_ITEMS;
  }
  // For a subtype built from a FOURCC, the first GUID field is that code, which is what the bitmap
  // header carries.
  if (m_codec == MFX_CODEC_AVC) block->bmiHeader.biCompression = subtype->Data1;
  type->InitMediaType();
  type->SetType(&MEDIATYPE_Video);
  type->SetSubtype(subtype);
  type->SetFormatType(&FORMAT_VideoInfo2);
  type->SetTemporalCompression(TRUE);
  type->SetVariableSize();
  type->SetFormat(reinterpret_cast<BYTE*>(block), sizeof(*block));
  // SetFormat has made the type's own copy, so the working block is released here, as on the
  // failing exits above.
  CoTaskMemFree(block);
  return S_OK;
}

HRESULT CEncVideoFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!allocator || !request || !m_pOutput) return E_POINTER;
  CMediaType connection = m_pOutput->CurrentMediaType();
  const BITMAPINFOHEADER* header = VideoBitmapHeader(connection);
  if (!header) return E_FAIL;
  // A first size of three bytes per pixel: 1920x1080 gives 6,220,800 bytes. The trial encoder
  // below can only raise it.
  request->cbBuffer = Magnitude(header->biWidth) * Magnitude(header->biHeight) * 3;
  if (request->cbAlign == 0) request->cbAlign = 1;
  if (request->cBuffers == 0) request->cBuffers = 1;
  if (m_pEncoder && m_pEncoder->Encoder()) {
    // A trial encoder tells how large its output buffer is.
    m_mfxEncParams.params.IOPattern = MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    EncodeParamBlock trial;
    trial.params.mfx.CodecId = m_codec;
    // The trial initialises the core's own encoder and closes it again, so it belongs before
    // streaming, while that encoder is not in use.
    MFXVideoENCODE* encoder = m_pEncoder->Encoder();
    encoder->Query(&m_mfxEncParams.params, &trial.params);
    encoder->Init(&trial.params);
    const mfxStatus got = encoder->GetVideoParam(&trial.params);
    encoder->Close();
    m_mfxEncParams.params.mfx.BufferSizeInKB = trial.params.mfx.BufferSizeInKB;
    // Counted as 1000 bytes per unit: 8000 gives 8,000,000, which would replace the 6,220,800 of a
    // 1920x1080 picture.
    const long reported = static_cast<long>(trial.params.mfx.BufferSizeInKB) * 1000;
    if (got == MFX_ERR_NONE && reported > request->cbBuffer) request->cbBuffer = reported;
  }
  ALLOCATOR_PROPERTIES actual = {};
  HRESULT hr = allocator->SetProperties(request, &actual);
  // An allocator may succeed and still grant less than was asked; that is refused here, before an
  // access unit fails to fit.
  if (SUCCEEDED(hr) && (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer)) hr = E_FAIL;
  return hr;
}

// Fills in the surface's frame description and pitch and checks that the sample is large enough.
// The plane pointers are not set here.
mfxStatus CEncVideoFilter::InitSurfaceFromSample(mfxFrameSurface1* surface, const mfxFrameInfo* frame,
                                                 IMediaSample* sample) {
  if (!surface || !frame || !sample) return MFX_ERR_NULL_PTR;
  mfxFrameInfo& info = surface->Info;
  std::memset(&info, 0, sizeof(info));
  info.FourCC = frame->FourCC;
  info.Width = frame->Width;
  info.Height = frame->Height;
  info.PicStruct = frame->PicStruct;
  info.CropW = frame->CropW;
  info.CropH = frame->CropH;
  info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
  const long length = sample->GetActualDataLength();
  mfxU32 bits = 0;
  switch (info.FourCC) {
    case MFX_FOURCC_NV12:
    case MFX_FOURCC_YV12:
      // Rows are taken as packed without padding, so the pitch follows the crop width, not the
      // aligned surface width.
      surface->Data.Pitch = info.CropW;
      bits = 12;
      break;
    case MFX_FOURCC_RGB4:
      surface->Data.Pitch = static_cast<mfxU16>(4 * info.CropW);
      // The packed formats must also carry a full picture of actual data, besides the buffer size
      // checked at the end.
      if (length < static_cast<long>(info.CropH) * surface->Data.Pitch) return MFX_ERR_NOT_ENOUGH_BUFFER;
      bits = 32;
      break;
    case MFX_FOURCC_YUY2:
      surface->Data.Pitch = static_cast<mfxU16>(2 * info.CropW);
      if (length < static_cast<long>(info.CropH) * surface->Data.Pitch) return MFX_ERR_NOT_ENOUGH_BUFFER;
      bits = 16;
      break;
    default:
      break;
  }
  // The buffer must hold the aligned surface, not just the visible picture: NV12 at 1920x1088
  // needs 3,133,440 bytes, although 1920x1080 fills only 3,110,400. The 64-bit product keeps large
  // frames from overflowing before the division.
  const long needed = static_cast<long>(static_cast<mfxU64>(info.Width) * info.Height * bits / 8);
  return sample->GetSize() < needed ? MFX_ERR_NOT_ENOUGH_BUFFER : MFX_ERR_NONE;
}
