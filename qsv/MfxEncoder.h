#pragma once
// The Quick Sync encoder core: one Media SDK session with an ENCODE
// component and a VPP stage, the surfaces between them, a bounded pool of
// output bitstreams and a sync thread that completes the outputs in
// submission order and hands them to an INotifier.
//
// Threads: the filter's threads call Start, Stop, RunEncode and the rest;
// the sync thread is the only other one. m_csLock guards Init and Close,
// the held inputs, the pending outputs and the pool. Every wait on the Media
// SDK is a 1 ms poll that ends when a stop is requested, a flush begins, or
// after a bound of passes; with nothing queued and nothing held the sync
// thread waits for work on an event rather than polling.
#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <list>

#include "BitstreamPool.h"
#include "EncodeParamBlock.h"
#include "Notifier.h"
#include "UserPluginLoader.h"
#include "mfx/MfxFrameAllocator.h"
#include "mfx/MfxMultiVpp.h"
#include "mfx/MfxVideo.h"

// The core's own status: a stop was requested or a flush is in progress.
constexpr mfxStatus kMfxEncoderStopping = -21;

// Handed to the colour-conversion chain: Flip (the RGB picture is stored
// bottom-up) and Enable (the VPP stage is the chain; only the low byte counts).
struct CSCAuxParams {
  mfxU32 Flip;
  mfxU32 Enable;
};

// An input sample (one reference) and the surface descriptor made for it,
// kept while the Media SDK still holds the surface.
struct HeldInput {
  IUnknown* sample;
  mfxFrameSurface1* surface;
};

// The one test of this engine for a hardware implementation, which the
// filter object, its pins and the core all use: the base type (the low 8
// bits) is MFX_IMPL_HARDWARE, _HARDWARE2, _HARDWARE3 or _HARDWARE4, whatever
// flags stand above it.
bool IsHardwareImplementation(mfxIMPL impl);

// REFERENCE_TIME (100 ns) to the Media SDK's 90 kHz clock; -10,000,000, the
// mark of a sample without a time, gives MFX_TIMESTAMP_UNKNOWN.
mfxU64 ConvertToMfxTime(LONGLONG time);

class CMfxEncoder {
 public:
  static constexpr mfxU32 kDefaultPollLimit = 250000;  // 1 ms passes
  static constexpr DWORD kSyncThreadStopped = 0xEDF;   // exit code after a stop request

  // Opens the session; its status goes through status when given.
  CMfxEncoder(mfxU32 codec, mfxU16 minorVersion, mfxU16 majorVersion, mfxStatus* status);
  ~CMfxEncoder();
  CMfxEncoder(const CMfxEncoder&) = delete;
  CMfxEncoder& operator=(const CMfxEncoder&) = delete;

  mfxStatus OpenSession();
  // Only the first allocator counts.
  mfxStatus SetExternalFrameAllocator(MFXFrameAllocator* allocator);
  mfxU32 NeedsVpp(const mfxVideoParam* params) const;
  // The VPP stage becomes the colour-conversion chain (with the aux
  // parameters and the allocator of the moment) or a plain VPP.
  mfxStatus UseCscPlugin();
  mfxStatus UsePlainVpp();
  mfxStatus PrepareVppStage(bool chain);
  // The VPP stage's requests for these parameters: request[0] its input,
  // request[1] its output; for the chain, the plug-in's input and the
  // chain's output.
  mfxStatus QueryVppStage(const mfxVideoParam* vpp, mfxFrameAllocRequest requests[2]);

  // Both blocks are the caller's and are written back: the VPP AsyncDepth
  // takes the encoder's, and the encoder block receives the parameters the
  // encoder reports (TargetUsage excepted).
  mfxStatus Start(EncodeParamBlock* encoder, mfxVideoParam* vpp, INotifier* notifier);
  mfxStatus Stop();
  // Asks the core to stop without waiting, from any thread: the sync thread
  // ends, every wait gives up (a Start waiting for the sync thread answers
  // kMfxEncoderStopping) and RunEncode answers kMfxEncoderStopping. The
  // request stands until ClearStopRequest, which the next start of
  // streaming calls.
  void RequestStop();
  void ClearStopRequest() { m_bStopRequested = false; }
  mfxStatus ResetParams(EncodeParamBlock* params);
  mfxStatus GetVideoParam(mfxVideoParam* params);
  mfxStatus GetEncodeStat(mfxEncodeStat* stat);
  // The lowest own surface the Media SDK does not hold; 0xFF for none.
  mfxU8 GetFreeSurfaceIndex() const;

  // One input picture (sample: the media sample owning the surface's
  // memory; surface: a descriptor made with new) or, with both null, a
  // drain step. The descriptor stays the caller's unless m_bInputHeld is set
  // afterwards.
  mfxStatus RunEncode(IUnknown* sample, mfxFrameSurface1* surface);
  mfxStatus GetBitstream(BitstreamRecord** record, mfxU32 size);
  mfxStatus ReleaseBitstream(BitstreamRecord* record);

  MFXVideoSession* Session() { return &m_mfxSession; }
  // The session answers MFXQueryIMPL with a hardware implementation.
  bool IsHardwareSession();
  MFXVideoENCODE* Encoder() const { return m_pmfxENC; }
  MFXVideoMultiVPP* Vpp() const { return m_pmfxVPP; }
  LONG State() const { return m_nState; }
  // For tests: the bound of every polled wait on the Media SDK.
  void SetPollLimit(mfxU32 passes) { m_pollLimit = passes; }
  // For tests: the exit code of the last sync thread that ended, else STILL_ACTIVE.
  DWORD LastSyncThreadExitCode() const { return m_lastSyncExitCode; }
  size_t HeldInputCount();
  mfxU16 SurfaceCount() const { return m_nSurfaces; }
  mfxU32 PoolLimit() const { return m_bitstreamPool.Limit(); }

  // Read and written by the filter object.
  CSCAuxParams m_cscAuxParams;
  BYTE m_bUseVpp;
  BYTE m_bPartialAcceleration;  // an ENCODE call answered MFX_WRN_PARTIAL_ACCELERATION
  BYTE m_bInitialized;
  BYTE m_bInputHeld;        // the last RunEncode kept its input descriptor
  BYTE m_bUpstreamSurface;  // the current input surface belongs to the upstream filter
  std::atomic<BYTE> m_bFlushing;
  mfxU16 m_nUpstreamSurfaces;
  MFXFrameAllocator* m_pExternalAllocator;

 private:
  mfxStatus Init(EncodeParamBlock* encoder, mfxVideoParam* vpp);
  mfxStatus InitOwnSurfaces();
  mfxStatus Close();
  // Ends the sync thread; false when a stop request ended the wait first.
  bool EndSyncThread(bool giveUpOnStopRequest);
  mfxU32 OutputBufferSize() const;
  bool ShouldStopWaiting() const { return m_nState != 0 || m_bFlushing; }
  mfxStatus StoppedStatus() const;
  mfxStatus WaitForFreeSurface(mfxU8* index);
  mfxStatus EncodeWithRetry(mfxFrameSurface1* surface, BitstreamRecord** record);
  mfxStatus RunVppAndEncode(mfxFrameSurface1* surface, mfxU8 index, BitstreamRecord** record);
  void QueuePending(BitstreamRecord* record);
  // Tells an idle sync thread that there is work or a stop request.
  void WakeSyncThread() { SetEvent(m_hSyncWake); }
  static unsigned __stdcall SyncThreadProc(void* object);
  DWORD SyncLoop();
  DWORD SyncFailureExit();

  EncodeParamBlock m_mfxEncParams;
  mfxVideoParam m_mfxVppParams;
  mfxExtBuffer* m_extVppDoNotUseList[1];
  mfxExtVPPDoNotUse m_extVppDoNotUse;
  mfxU32 m_vppDoNotUseAlgorithms[4];
  mfxExtBuffer* m_extLowLatencyList[1];
  mfxExtCodingOption m_extLowLatency;
  MFXVideoSession m_mfxSession;
  MFXVideoENCODE* m_pmfxENC;
  MFXVideoMultiVPP* m_pmfxVPP;
  BitstreamPool m_bitstreamPool;
  std::list<HeldInput> m_heldInputs;
  std::list<BitstreamRecord*> m_pendingOutputs;
  mfxFrameSurface1** m_pSurfaces;
  mfxU16 m_nSurfaces;
  SysMemFrameAllocator* m_pOwnAllocator;
  mfxFrameAllocResponse m_allocResponse;
  std::atomic<INotifier*> m_pNotifier;
  HANDLE m_hSyncThread;
  // Set when outputs are queued, inputs are held or a stop is requested: an
  // idle sync thread waits on it instead of polling.
  HANDLE m_hSyncWake;
  std::atomic<LONG> m_nState;  // 0 running, 1 stop requested, 2 failed
  std::atomic<bool> m_bStopRequested;
  CRITICAL_SECTION m_csLock;
  // Held around every ENCODE call that may run beside the sync thread, so
  // that the thread's failure exit never closes ENCODE under such a call.
  CRITICAL_SECTION m_csEncodeCall;
  mfxVersion m_apiVersion;
  UserPluginLoader m_pluginLoader;
  mfxU32 m_pollLimit;
  DWORD m_lastSyncExitCode;
};
