#pragma once
// The colour-conversion plug-in of the Quick Sync engine's VPP chain: each
// RGB4 picture (B, G, R, A per pixel) becomes an NV12 picture of the same
// size, BT.601 limited range, in software. CSCPlugin manages the tasks and
// the surfaces' reference counts; CSCProcessor converts one picture.
#include "mfx/MfxPlugin.h"

class CSCProcessor;

struct CSCRowRange {
  mfxU32 firstRow;
  mfxU32 lastRow;
  mfxU8 flip;  // rows are read from the last one upward
};

struct CSCTask {
  mfxFrameSurface1* input;
  mfxFrameSurface1* output;
  mfxU8 busy;
  CSCProcessor* processor;  // owned while busy
};

class CSCProcessor {
 public:
  CSCProcessor() = default;
  virtual ~CSCProcessor() = default;
  virtual mfxStatus SetAllocator(mfxFrameAllocator* allocator);
  virtual mfxStatus Init(mfxFrameSurface1* input, mfxFrameSurface1* output);
  virtual mfxStatus Process(CSCRowRange* range);

 protected:
  mfxFrameSurface1* m_pInput = nullptr;
  mfxFrameSurface1* m_pOutput = nullptr;
  mfxFrameAllocator* m_pAlloc = nullptr;

 private:
  mfxStatus LockSurface(mfxFrameSurface1* surface);
  mfxStatus UnlockSurface(mfxFrameSurface1* surface);
};

class CSCPlugin : public MFXPluginBase {
 public:
  CSCPlugin();
  ~CSCPlugin() override;

  mfxStatus Init(mfxVideoParam* par) override;
  mfxStatus PluginInit(mfxCoreInterface* core) override;
  mfxStatus PluginClose() override;
  mfxStatus GetPluginParam(mfxPluginParam* par) override;
  mfxStatus Execute(mfxThreadTask task, mfxU32 uidP, mfxU32 uidA) override;
  mfxStatus FreeResources(mfxThreadTask task, mfxStatus status) override;
  mfxStatus QueryIOSurf(mfxVideoParam* par, mfxFrameAllocRequest* in, mfxFrameAllocRequest* out) override;
  void Release() override;
  mfxStatus Close() override;
  // An 8-byte CSCAuxParams block; only Flip is read.
  mfxStatus SetAuxParams(void* block, int size) override;
  mfxStatus SetHandle(mfxHandleType type, mfxHDL handle) override;
  mfxStatus SetFrameAllocator(mfxFrameAllocator* allocator) override;
  mfxStatus Submit(const mfxHDL* in, mfxU32 inCount, const mfxHDL* out, mfxU32 outCount,
                   mfxThreadTask* task) override;

  mfxU32 TaskCount() const { return m_nTasks; }
  const CSCRowRange* RowRanges() const { return m_pRowRanges; }

 private:
  bool CheckFrameInfo(const mfxFrameInfo& surface, const mfxFrameInfo& expected) const;
  void CopyFrameAttributes(const mfxFrameSurface1* in, mfxFrameSurface1* out) const;
  void FreeTasks();

  mfxU8 m_bInited = 0;
  mfxCoreInterface* m_pmfxCore = nullptr;
  mfxVideoParam m_VideoParam;
  mfxPluginParam m_PluginParam;
  CSCTask* m_pTasks = nullptr;
  mfxU32 m_nTasks = 0;
  mfxFrameAllocator* m_pAlloc = nullptr;
  CSCRowRange* m_pRowRanges = nullptr;
  mfxU32 m_nRowRanges = 0;
};

// The factory the VPP chain's host makes the plug-in with; null when out of memory.
MFXPlugin* CreateCSCPlugin();

// BT.601 limited range in 16.16 fixed point over 2x2 blocks; an odd last
// column or row is left as it was. sourceStep may be negative (bottom-up rows).
void ConvertBgraToNv12Block(mfxU8* y, mfxI32 yPitch, mfxU8* uv, mfxI32 uvPitch, const mfxU8* source,
                            mfxI32 sourceStep, mfxU32 width, mfxU32 rows);
