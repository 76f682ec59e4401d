/*
 * Manages AM_MEDIA_TYPE values that own a format block, allocated with CoTaskMemAlloc, and a
 * counted reference in pUnk. The free functions copy and release such values, and CMediaType
 * builds its constructors, assignment and destructor on them. Comparison treats GUID_NULL on the
 * right as a wildcard, and can match a VIDEOINFOHEADER against a newer video header by first
 * rewriting the latter in the older layout. The format buffer methods keep pbFormat and cbFormat
 * in step, so code that changes one must change both.
 */
#include "MediaType.h"

#include <cstring>
#include <cstdlib>

#include <amvideo.h>
#include <dvdmedia.h>
#include <uuids.h>

namespace {

constexpr ULONG kVideoInfoHeaderSize = sizeof(VIDEOINFOHEADER);    // 88
constexpr ULONG kVideoInfoHeader2Size = sizeof(VIDEOINFOHEADER2);  // 112
// The sequence header follows the 112-byte VIDEOINFOHEADER2 and five DWORD fields: 112 + 20 = 132.
constexpr ULONG kMpeg2SequenceHeaderOffset = 132;
constexpr ULONG kCommonVideoHeaderBytes = 48;  // rectangles, rates, frame duration

BOOL BlocksEqual(const BYTE* a, ULONG lengthA, const BYTE* b, ULONG lengthB) {
  // Two empty blocks are equal whatever their pointers; a nonzero length with a null pointer
  // equals nothing.
  if (lengthA != lengthB) return FALSE;
  if (lengthA == 0) return TRUE;
  if (!a || !b) return FALSE;
  return std::memcmp(a, b, lengthA) == 0;
}

// dwPictAspectRatioY x width == dwPictAspectRatioX x height.
BOOL IsSquarePixelHeader(const VIDEOINFOHEADER2& header) {
  // An empty target rectangle stands for the whole picture, so the bitmap size is used, with labs
  // because a top-down bitmap has a negative height. For 640 x 480 at 4:3, 3 x 640 = 4 x 480 =
  // 1920, so the pixels are square; for 720 x 480 it is 2160 against 1920. The 64-bit products
  // avoid overflow.
  LONG width = header.rcTarget.right - header.rcTarget.left;
  if (header.rcTarget.right == header.rcTarget.left) width = header.bmiHeader.biWidth;
  LONG height = header.rcTarget.bottom - header.rcTarget.top;
  if (header.rcTarget.bottom == header.rcTarget.top) height = labs(header.bmiHeader.biHeight);
  return static_cast<LONGLONG>(header.dwPictAspectRatioY) * width ==
         static_cast<LONGLONG>(header.dwPictAspectRatioX) * height;
}

BOOL HasSquarePixelAspect(const AM_MEDIA_TYPE& type) {
  if (type.formattype != FORMAT_VideoInfo2 && type.formattype != FORMAT_MPEG2Video) return FALSE;
  // This check makes the cast below valid, and ConvertToVideoInfoForm relies on it too: its
  // unsigned subtraction of the header size would wrap on a shorter block.
  if (!type.pbFormat || type.cbFormat < kVideoInfoHeader2Size) return FALSE;
  return IsSquarePixelHeader(*reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat));
}

// The VIDEOINFOHEADER form of a square-pixel VIDEOINFOHEADER2 or MPEG2VIDEOINFO
// block: the common video fields, the bitmap header, then the palette of a
// picture of 8 bits or fewer (VIDEOINFOHEADER2) or the sequence header bytes
// (MPEG2VIDEOINFO, counted in biSize). The caller checked the block length.
bool ConvertToVideoInfoForm(const AM_MEDIA_TYPE& source, CMediaType& target) {
  const VIDEOINFOHEADER2& header = *reinterpret_cast<const VIDEOINFOHEADER2*>(source.pbFormat);
  ULONG extra = 0;
  bool mpeg2 = source.formattype == FORMAT_MPEG2Video;
  if (mpeg2) {
    if (source.cbFormat < kMpeg2SequenceHeaderOffset) return false;
    extra = source.cbFormat - kMpeg2SequenceHeaderOffset;
  } else {
    extra = source.cbFormat - kVideoInfoHeader2Size;
  }
  BYTE* block = target.AllocFormatBuffer(kVideoInfoHeaderSize + extra);
  if (!block) return false;
  // Bytes that are not copied below must be zero, because the result is compared byte for byte.
  std::memset(block, 0, kVideoInfoHeaderSize + extra);
  // Both layouts share their first 48 bytes, but the bitmap header sits at offset 48 in the old
  // one and 72 in the new one, so it is copied separately.
  std::memcpy(block, &header, kCommonVideoHeaderBytes);
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(block);
  info->bmiHeader = header.bmiHeader;
  if (mpeg2) {
    std::memcpy(block + kVideoInfoHeaderSize, source.pbFormat + kMpeg2SequenceHeaderOffset, extra);
    // In the older layout the sequence header counts as part of the bitmap header: with 100 extra
    // bytes, a biSize of 40 becomes 140.
    info->bmiHeader.biSize += extra;
  } else if (header.bmiHeader.biBitCount <= 8 && extra > 0) {
    DWORD entries = header.bmiHeader.biClrUsed;
    // A color count of 0 or above 256 means the full palette for the bit depth: 8 bits give 256
    // entries, or 1024 bytes, cut to what the source block holds.
    if (entries < 1 || entries > 256) entries = 1u << header.bmiHeader.biBitCount;
    ULONG bytes = entries * sizeof(RGBQUAD);
    if (bytes > extra) bytes = extra;
    std::memcpy(block + kVideoInfoHeaderSize, source.pbFormat + kVideoInfoHeader2Size, bytes);
  }
  target.SetFormatType(&FORMAT_VideoInfo);
  return true;
}

BOOL VideoInfoEqualsConverted(const AM_MEDIA_TYPE& videoInfo, const AM_MEDIA_TYPE& squarePixel) {
  CMediaType converted;
  if (!ConvertToVideoInfoForm(squarePixel, converted)) return FALSE;
  return BlocksEqual(videoInfo.pbFormat, videoInfo.cbFormat, converted.pbFormat, converted.cbFormat);
}

}  // namespace

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* majorType) {
  InitMediaType();
  majortype = *majorType;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& other) {
  InitMediaType();
  Set(other);
}

CMediaType::CMediaType(const CMediaType& other) : AM_MEDIA_TYPE() {
  InitMediaType();
  Set(other);
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) {
  Set(other);
  return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& other) {
  Set(other);
  return *this;
}

// Overwrites the pointers without freeing them, so call it only on a type that owns nothing.
void CMediaType::InitMediaType() {
  std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
  bFixedSizeSamples = TRUE;
  lSampleSize = 1;
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& other) {
  // Without this test, self-assignment would free the block it is about to copy.
  if (&other == this) return S_OK;
  FreeMediaType(*this);
  HRESULT hr = CopyMediaType(this, &other);
  return hr;
}

BOOL CMediaType::operator==(const AM_MEDIA_TYPE& other) const {
  // Only the right-hand side has wildcards, so a == b and b == a can differ when one of them is
  // partial.
  if (other.majortype != GUID_NULL && other.majortype != majortype) return FALSE;
  if (other.subtype != GUID_NULL && other.subtype != subtype) return FALSE;
  if (other.formattype == GUID_NULL) return TRUE;
  if (other.formattype == formattype)
    return BlocksEqual(pbFormat, cbFormat, other.pbFormat, other.cbFormat);
  if (formattype == FORMAT_VideoInfo && HasSquarePixelAspect(other))
    return VideoInfoEqualsConverted(*this, other);
  if (other.formattype == FORMAT_VideoInfo && HasSquarePixelAspect(*this))
    return VideoInfoEqualsConverted(other, *this);
  return FALSE;
}

BOOL CMediaType::MatchesPartial(const AM_MEDIA_TYPE* partial) const {
  if (partial->majortype != GUID_NULL && partial->majortype != majortype) return FALSE;
  if (partial->subtype != GUID_NULL && partial->subtype != subtype) return FALSE;
  if (partial->formattype != GUID_NULL) {
    if (partial->formattype != formattype) return FALSE;
    if (!BlocksEqual(pbFormat, cbFormat, partial->pbFormat, partial->cbFormat)) return FALSE;
  }
  return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
  return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
  if (length && !format) return FALSE;
  BYTE* block = AllocFormatBuffer(length);
  if (length && !block) return FALSE;
  if (length) std::memcpy(block, format, length);
  return TRUE;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  // A block of the right length is reused with its old contents, so callers must overwrite or
  // clear it.
  if (pbFormat && cbFormat == length) return pbFormat;
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  // On failure the old block stays in place; it is freed only once the new one exists.
  if (!block) return nullptr;
  ResetFormatBuffer();
  pbFormat = block;
  cbFormat = length;
  return block;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return nullptr;
  // When the block grows, the bytes past the old length are left uninitialized.
  if (pbFormat) std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = length;
  return block;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = nullptr;
  cbFormat = 0;
}

void CMediaType::SetSampleSize(ULONG size) {
  if (size == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
  }
}

// lSampleSize keeps its old value, but GetSampleSize reports 0 while the flag is off.
void CMediaType::SetVariableSize() { bFixedSizeSamples = FALSE; }

void FreeMediaType(AM_MEDIA_TYPE& type) {
  if (type.cbFormat != 0 || type.pbFormat) CoTaskMemFree(type.pbFormat);
  type.cbFormat = 0;
  type.pbFormat = nullptr;
  if (type.pUnk) {
    type.pUnk->Release();
    type.pUnk = nullptr;
  }
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  FreeMediaType(*type);
  CoTaskMemFree(type);
}

// Overwrites the target without releasing what it held, so the target must own nothing; Set frees
// its own type first for this reason.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  if (!target || !source) return E_POINTER;
  *target = *source;
  if (source->cbFormat != 0 && source->pbFormat) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) {
      target->cbFormat = 0;
      // The struct copy brought over a pointer for which no reference was taken yet; leaving it
      // would make a later FreeMediaType release one we do not own.
      target->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
  } else {
    target->pbFormat = nullptr;
    target->cbFormat = 0;
  }
  if (target->pUnk) target->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!type) return nullptr;
  if (FAILED(CopyMediaType(type, source))) {
    // A failed copy leaves nothing owned inside, so freeing the structure itself is enough.
    CoTaskMemFree(type);
    return nullptr;
  }
  return type;
}
