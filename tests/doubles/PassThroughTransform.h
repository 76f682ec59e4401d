#pragma once
// A transform that hands every input sample on unchanged: the bytes, the
// times and the flags, in the input's media type.
#include "dshow/Transform.h"

// {6C1D6F9A-2B1E-4F4B-9F0D-5E1A7A3C2B01}
extern const CLSID CLSID_PassThroughTransform;

class PassThroughTransform : public CTransformFilter {
 public:
  // The factory-template create function.
  static CUnknown* CALLBACK CreateInstance(IUnknown* outer, HRESULT* phr);

  HRESULT CheckInputType(const CMediaType* input) override;
  HRESULT CheckTransform(const CMediaType* input, const CMediaType* output) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT Transform(IMediaSample* input, IMediaSample* output) override;

 protected:
  PassThroughTransform(const wchar_t* name, IUnknown* outer);
};
