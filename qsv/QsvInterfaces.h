#pragma once
// The Quick Sync object's own COM interfaces, and those it asks of an
// upstream Media SDK filter.
#include <windows.h>
#include <unknwn.h>

#include "mfx/MfxDefs.h"

class MFXFrameAllocator;

extern const CLSID CLSID_H264EncVideoFilter;
extern const IID IID_IMfxSurfaceSample;
extern const IID IID_IMfxFrameAllocatorSource;
extern const IID IID_IAboutProperty;
extern const IID IID_IVideoEncoderProperty;

// A media sample of an upstream Media SDK filter that carries its own surface.
struct IMfxSurfaceSample : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetFrameSurface(mfxFrameSurface1** surface) = 0;
};

// An allocator of an upstream Media SDK filter that can share its frame allocator.
struct IMfxFrameAllocatorSource : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetFrameAllocator(MFXFrameAllocator** allocator) = 0;
};

struct IAboutProperty : public IUnknown {
  // A copy of the display name, which the caller frees.
  virtual HRESULT STDMETHODCALLTYPE GetFilterName(BSTR* name) = 0;
};

// Marks the object as a video encoder; no operations of its own.
struct IVideoEncoderProperty : public IUnknown {};
