#pragma once
// AM_MEDIA_TYPE with an owned format block, and the free helpers over it.
#include <windows.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  explicit CMediaType(const GUID* majorType);
  CMediaType(const AM_MEDIA_TYPE& other);
  CMediaType(const CMediaType& other);
  ~CMediaType();
  CMediaType& operator=(const AM_MEDIA_TYPE& other);
  CMediaType& operator=(const CMediaType& other);

  // GUID_NULL on the right-hand side matches anything; a VIDEOINFOHEADER type
  // equals a square-pixel VIDEOINFOHEADER2 or MPEG2VIDEOINFO type of the same
  // picture (in either order).
  BOOL operator==(const AM_MEDIA_TYPE& other) const;
  BOOL operator!=(const AM_MEDIA_TYPE& other) const { return !(*this == other); }

  // Copies another type; E_OUTOFMEMORY leaves this type without a format block.
  HRESULT Set(const AM_MEDIA_TYPE& other);
  BOOL IsValid() const { return majortype != GUID_NULL; }
  // TRUE when every non-null part of the partial type equals ours.
  BOOL MatchesPartial(const AM_MEDIA_TYPE* partial) const;
  BOOL IsPartiallySpecified() const;

  const GUID* Type() const { return &majortype; }
  const GUID* Subtype() const { return &subtype; }
  const GUID* FormatType() const { return &formattype; }
  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  ULONG GetSampleSize() const { return bFixedSizeSamples ? lSampleSize : 0; }
  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }

  void SetType(const GUID* type) { majortype = *type; }
  void SetSubtype(const GUID* type) { subtype = *type; }
  void SetFormatType(const GUID* type) { formattype = *type; }
  BOOL SetFormat(const BYTE* format, ULONG length);
  BYTE* AllocFormatBuffer(ULONG length);
  // Keeps the bytes that fit; null (and the old block kept) on failure.
  BYTE* ReallocFormatBuffer(ULONG length);
  void ResetFormatBuffer();
  void SetSampleSize(ULONG size);
  void SetVariableSize();
  void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }
  void InitMediaType();
};

void FreeMediaType(AM_MEDIA_TYPE& type);
void DeleteMediaType(AM_MEDIA_TYPE* type);
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
