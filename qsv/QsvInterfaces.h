#pragma once
// The Quick Sync object's own COM interfaces, and those it asks of an
// upstream Media SDK filter.
#include <windows.h>
#include <unknwn.h>

#include "VideoEncoderConfig.h"
#include "mfx/MfxDefs.h"

class MFXFrameAllocator;
class MFXVideoSession;

extern const CLSID CLSID_H264EncVideoFilter;
extern const IID IID_IMfxSurfaceSample;
extern const IID IID_IMfxFrameAllocatorSource;
extern const IID IID_IAboutProperty;
extern const IID IID_IVideoEncoderProperty;
extern const IID IID_IConfigureVideoEncoder;
extern const IID IID_IExposeMfxMemTypeFlags;
extern const IID IID_IShareMfxSession;
// The pages the object names in ISpecifyPropertyPages; this module serves
// no class under these ids.
extern const CLSID CLSID_QsvEncoderSettingsPage;
extern const CLSID CLSID_QsvEncoderStatisticsPage;
extern const CLSID CLSID_QsvEncoderAboutPage;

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

// What the running encoder reports: 10 little-endian 32-bit words.
struct VideoEncoderStatistics {
  DWORD reserved;       // 0
  DWORD width;          // CropW
  DWORD height;         // CropH
  DWORD frameRate;      // frames per second x 100, truncated
  DWORD aspectRatioW;
  DWORD aspectRatioH;
  DWORD realBitrate;    // bits per second
  DWORD framesEncoded;
  DWORD targetBitrate;  // bits per second
  DWORD framesReceived;
};
static_assert(sizeof(VideoEncoderStatistics) == 40, "10 words");

// The settings of the object as one block, its current settings, and what
// the running encoder reports.
struct IConfigureVideoEncoder : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetParams(VideoEncoderConfig* config) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParams(VideoEncoderConfig* config) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatistics(VideoEncoderStatistics* statistics) = 0;
};

// For an upstream Media SDK decoder: where its output surfaces go.
struct IExposeMfxMemTypeFlags : public IUnknown {
  // MFX_MEMTYPE_FROM_VPPIN when the encoder puts a VPP stage first, else
  // MFX_MEMTYPE_FROM_ENCODE.
  virtual HRESULT STDMETHODCALLTYPE GetMemTypeFlags(DWORD* flags) = 0;
};

// For an upstream Media SDK decoder: the encoder's session.
struct IShareMfxSession : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetMfxSession(void** session) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSessionShared() = 0;
};
