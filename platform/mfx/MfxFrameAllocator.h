#pragma once
// Frame allocators handed to a session: the runtime reaches the frames
// through the mfxFrameAllocator callbacks, which forward to the virtual
// operations of a derived class.
#include <mutex>
#include <vector>

#include "MfxDefs.h"

class MFXFrameAllocator : public mfxFrameAllocator {
 public:
  MFXFrameAllocator();
  virtual ~MFXFrameAllocator() = default;
  MFXFrameAllocator(const MFXFrameAllocator&) = delete;
  MFXFrameAllocator& operator=(const MFXFrameAllocator&) = delete;

  // params may be null: the allocator's defaults.
  virtual mfxStatus Init(void* params) = 0;
  virtual mfxStatus Close() = 0;
  virtual mfxStatus AllocFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) = 0;
  virtual mfxStatus LockFrame(mfxMemId mid, mfxFrameData* data) = 0;
  virtual mfxStatus UnlockFrame(mfxMemId mid, mfxFrameData* data) = 0;
  virtual mfxStatus GetFrameHDL(mfxMemId mid, mfxHDL* handle) = 0;
  virtual mfxStatus FreeFrames(mfxFrameAllocResponse* response) = 0;

 private:
  static mfxStatus MFX_CDECL AllocThunk(mfxHDL pthis, mfxFrameAllocRequest* request, mfxFrameAllocResponse* response);
  static mfxStatus MFX_CDECL LockThunk(mfxHDL pthis, mfxMemId mid, mfxFrameData* data);
  static mfxStatus MFX_CDECL UnlockThunk(mfxHDL pthis, mfxMemId mid, mfxFrameData* data);
  static mfxStatus MFX_CDECL GetHDLThunk(mfxHDL pthis, mfxMemId mid, mfxHDL* handle);
  static mfxStatus MFX_CDECL FreeThunk(mfxHDL pthis, mfxFrameAllocResponse* response);
};

// Frames in system memory, for the surfaces between the VPP stage and the
// encoder. NV12, YV12, YUY2 and RGB4 frames; the pitch is the width rounded
// up to 32 samples.
class SysMemFrameAllocator : public MFXFrameAllocator {
 public:
  SysMemFrameAllocator() = default;
  ~SysMemFrameAllocator() override;

  mfxStatus Init(void* params) override;
  mfxStatus Close() override;
  mfxStatus AllocFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) override;
  mfxStatus LockFrame(mfxMemId mid, mfxFrameData* data) override;
  mfxStatus UnlockFrame(mfxMemId mid, mfxFrameData* data) override;
  mfxStatus GetFrameHDL(mfxMemId mid, mfxHDL* handle) override;
  mfxStatus FreeFrames(mfxFrameAllocResponse* response) override;

 private:
  struct Frame;
  struct Allocation {
    mfxMemId* mids;
    mfxU16 count;
  };
  bool Owns(mfxMemId mid) const;

  std::mutex m_lock;
  std::vector<Allocation> m_allocations;
};

// Frames in Direct3D 9 surfaces, shared with an upstream decoder: the
// encoder core only recognises this kind and hands its device manager to the
// session.
class D3DFrameAllocator : public MFXFrameAllocator {
 public:
  // The IDirect3DDeviceManager9 of the frames, without a reference.
  virtual mfxHDL GetDeviceManager() = 0;
};
