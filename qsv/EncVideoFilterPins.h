#pragma once
// The Quick Sync object's pins. The input pin tells the upstream filter how
// many buffers of which size the encoder needs, refuses allocators that are
// too small, and lets an upstream Media SDK decoder reach the object's
// sharing interfaces; on a hardware session its video-memory form also
// offers a Direct3D 9 device manager. The output pin is a plain transform
// output pin.
#include <d3d9.h>
#include <dxva2api.h>
#include <mfidl.h>

#include "dshow/Transform.h"

class CEncVideoFilter;

class CEncoderInputPin : public CTransformInputPin {
 public:
  CEncoderInputPin(CEncVideoFilter* filter, HRESULT* phr);
  ~CEncoderInputPin() override = default;

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** ppv) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  // Count from the Media SDK's surface queries (16 without them), the size
  // of one aligned picture, alignment 16, no prefix.
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  // Refuses an allocator with fewer or smaller buffers than required, with
  // two trace lines; the time-stamp ring grows to the buffer count.
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;

 protected:
  CEncVideoFilter* const m_pEncoderFilter;
};

class CVideoMemEncoderInputPin : public CEncoderInputPin,
                                 public IMFGetService,
                                 public IDirectXVideoMemoryConfiguration {
 public:
  CVideoMemEncoderInputPin(CEncVideoFilter* filter, HRESULT* phr);
  ~CVideoMemEncoderInputPin() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** ppv) override;
  // IMFGetService: only the video-acceleration service's device manager,
  // made on the first request.
  STDMETHODIMP GetService(REFGUID service, REFIID iid, LPVOID* object) override;
  // IDirectXVideoMemoryConfiguration: decoder render targets only.
  STDMETHODIMP GetAvailableSurfaceTypeByIndex(DWORD index, DXVA2_SurfaceType* type) override;
  STDMETHODIMP SetSurfaceType(DXVA2_SurfaceType type) override;

 private:
  HRESULT CreateDeviceManager();

  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDeviceManager9* m_pDeviceManager = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  HMODULE m_hD3D9 = nullptr;
  HMODULE m_hDxva2 = nullptr;
};

class CEncoderOutputPin : public CTransformOutputPin {
 public:
  CEncoderOutputPin(CEncVideoFilter* filter, HRESULT* phr);
  STDMETHODIMP QueryId(LPWSTR* id) override;
};

// The video-acceleration service of IMFGetService.
extern const GUID kVideoAccelerationService;
