#pragma once
// The Quick Sync filter object: a transform filter that encodes uncompressed
// video through the Media SDK encoder core. Samples arrive on its input pin
// and become Media SDK surfaces; the core's sync thread hands each finished
// access unit back through INotifier, and the object delivers it through its
// output pin. The encoder filter embeds one (the H.264 subclass) and drives
// it; the object also works as a filter of its own in a graph.
//
// Threads: the graph's streaming thread (Receive, EndOfStream, NewSegment,
// flushes), the application's thread (state changes, connection) and the
// core's sync thread (OnFrameReady). m_csEncoderLock serialises Receive,
// StartEncoder, StopEncoder, EndOfStream and NewSegment; OnFrameReady takes no
// lock of the object.
#include <atomic>

#include "BitstreamAdapter.h"
#include "EncodeParamBlock.h"
#include "MfxEncoder.h"
#include "QsvInterfaces.h"
#include "TimeStampGenerator.h"
#include "VideoEncoderConfig.h"
#include "dshow/Transform.h"

#include <ocidl.h>

struct EncoderRateInfo {
  double frameRate;     // frames per second
  DWORD framesEncoded;
  DWORD realBitrate;    // bits per second
};

// The description an accepted input type gives, before it is applied.
struct InputDescription {
  EncodeParamBlock encoder;
  mfxVideoParam vpp;
  BOOL useCscPlugin;
  BOOL swapChroma;
  double frameRate;
};

class CEncVideoFilter : public CTransformFilter,
                        public ISpecifyPropertyPages,
                        public IAboutProperty,
                        public IConfigureVideoEncoder,
                        public IVideoEncoderProperty,
                        public INotifier,
                        public IExposeMfxMemTypeFlags,
                        public IShareMfxSession {
 public:
  CEncVideoFilter(const wchar_t* name, IUnknown* outer, REFCLSID clsid, mfxU32 codec, HRESULT* phr,
                  mfxU16 minorVersion, mfxU16 majorVersion);
  ~CEncVideoFilter() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** ppv) override;

  // IAboutProperty
  STDMETHODIMP GetFilterName(BSTR* name) override;
  // IConfigureVideoEncoder. The parameter blocks are read and changed under
  // m_csEncoderLock, the lock under which Receive restarts the core with them.
  STDMETHODIMP SetParams(VideoEncoderConfig* config) override;
  STDMETHODIMP GetParams(VideoEncoderConfig* config) override;
  STDMETHODIMP GetStatistics(VideoEncoderStatistics* statistics) override;
  // IExposeMfxMemTypeFlags
  STDMETHODIMP GetMemTypeFlags(DWORD* flags) override;
  // IShareMfxSession
  STDMETHODIMP GetMfxSession(void** session) override;
  STDMETHODIMP SetSessionShared() override;
  // INotifier: delivers one access unit; always answers 0.
  mfxStatus OnFrameReady(mfxBitstream* bitstream) override;

  // Owner operations. While owned, the object neither loads nor saves its
  // settings, never asks the graph to reconnect its pins, and runs while its
  // owner runs.
  void SetOwner(CBaseFilter* owner) { m_pOwner = owner; }
  CBaseFilter* Owner() const { return m_pOwner; }
  // The session runs on a hardware implementation (IsHardwareImplementation).
  bool IsHardwareImpl();
  HRESULT ConnectDownstreamAllocator(IPin* inputPin);

  // Transform filter.
  CBasePin* GetPin(int index) override;
  STDMETHODIMP Stop() override;
  HRESULT CheckInputType(const CMediaType* type) override;
  HRESULT CheckTransform(const CMediaType* input, const CMediaType* output) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT BreakConnect(PIN_DIRECTION direction) override;
  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pin) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // Own slots, for the codec subclass.
  virtual void LoadTargetFrameRate(DWORD* hundredths) = 0;
  virtual void SaveSettings() = 0;
  virtual void PublishImplementation();
  // The running encoder's statistics as registry values.
  virtual HRESULT PublishStatistics();
  virtual bool UpdateFrameInfo(const mfxFrameInfo* frame);

  HRESULT StartEncoder();
  HRESULT StopEncoder();
  void NotifyError(HRESULT hr);
  mfxStatus InitSurfaceFromSample(mfxFrameSurface1* surface, const mfxFrameInfo* frame, IMediaSample* sample);
  // From the input type: the descriptions it would give, or its refusal.
  HRESULT DescribeInput(const CMediaType* type, InputDescription* description);
  bool NeedsCscPlugin();
  // How many surfaces the encoder needs of its upstream filter for buffers
  // of bufferSize bytes; writes the memory patterns of both parameter
  // blocks. S_OK with the outputs untouched when the session cannot say.
  HRESULT QuerySurfaceCounts(long bufferSize, mfxU16* minimum, mfxU16* suggested);
  // Takes a new configuration into m_config and the encoder parameters; 0
  // when nothing changed or it was taken, MFX_ERR_NULL_PTR for null, an
  // ApplyPreset failure for a preset the encoder does not have. A new frame
  // size while not running resizes the encoder description and sets
  // *resized (may be null). Caller holds m_csEncoderLock.
  mfxStatus ApplyConfig(const VideoEncoderConfig* config, bool* resized);
  HRESULT ReconnectOutputWithFrameSize(const mfxFrameInfo* frame);
  // Running: the object's own state, or its owner's while it has one.
  bool IsRunning();

  // For tests and the owner.
  CMfxEncoder* Core() const { return m_pEncoder; }
  const EncodeParamBlock& EncoderParams() const { return m_mfxEncParams; }
  const mfxVideoParam& VppParams() const { return m_mfxVppParams; }
  const VideoEncoderConfig& Config() const { return m_config; }
  DWORD FramesReceived() const { return m_nFramesReceived; }
  BOOL SwapsChroma() const { return m_bSwapChroma; }
  BOOL UsesCscPlugin() const { return m_bUseCscPlugin; }
  CTimeStampGenerator* TimeStamps() { return &m_timeStamps; }

 protected:
  BSTR m_bstrFilterName = nullptr;
  std::atomic<LONG> m_bStopped{0};
  CCritSec m_csEncoderLock;
  mfxVersion m_mfxVersion;
  EncodeParamBlock m_mfxEncParams;
  mfxVideoParam m_mfxVppParams;
  EncoderRateInfo* m_pRateInfo = nullptr;
  CBitstreamAdapter* m_pAdapter = nullptr;
  CMfxEncoder* m_pEncoder = nullptr;
  BOOL m_bVppNeeded = FALSE;
  BOOL m_bUseCscPlugin = FALSE;
  BOOL m_bSwapChroma = FALSE;
  VideoEncoderConfig m_config;
  DWORD m_nFramesReceived = 0;
  CTimeStampGenerator m_timeStamps;
  CBaseFilter* m_pOwner = nullptr;
  const char* m_szLogPrefix = "264E";

 private:
  HRESULT StartCore();
  HRESULT DeliverAccessUnit(mfxBitstream* bitstream);
  HRESULT MakeOwnSurface(IMediaSample* sample, mfxFrameSurface1** made);
  mfxU32 m_codec;
};

// Bits per frame times the frame rate, truncated to 32 bits; 0 without frames.
DWORD RealBitrate(const mfxEncodeStat& stat, double frameRate);

// What a failed Media SDK status is at the filter's boundary.
HRESULT MapEncodeStatus(mfxStatus status, const mfxFrameInfo& encoderFrame);
