#pragma once
// The DirectShow filter "ORVO H264 Encoder (4.0)": one input pin for
// uncompressed video, one output pin for the H.264 stream, the control
// interface IQVH264Encoder (dual, described by the module's type library),
// IAMVideoCompression, ISpecifyPropertyPages and IPersistStream. It embeds the
// engine frame (the software engine) and owns the hardware engine objects its
// factory makes; every operation decides afresh which engine is active, except
// that a running stream keeps the engine it started with.
//
// Threads: applications call the control interface and the state operations;
// the upstream streaming thread calls Receive and the stream-control
// operations; the engine frame's worker delivers software access units; the
// NVIDIA engines deliver from their own threads through CVirtualEncoder. One
// delivery lock lets only one thread at a time call downstream Receive.

#include <windows.h>
#include <dshow.h>

#include "BaseH264Encoder.h"
#include "DriftCorrector.h"
#include "FilterDispatch.h"
#include "HardwareEngines.h"
#include "PrecisionTimeStampHelperH264.h"
#include "QVH264Encoder.h"
#include "RtpClock.h"
#include "SettingsRegistry.h"
#include "VirtualEncoder.h"
#include "dshow/PersistStream.h"
#include "dshow/Transform.h"

extern const WCHAR kH264EncoderFilterName[];  // "ORVO H264 Encoder (4.0)"
extern const CLSID CLSID_H264EncoderProperties;
extern const CLSID CLSID_H264EncoderPropertiesAbout;

class CH264Encoder;
class CH264EncoderInputPin;
class CH264EncoderOutputPin;

// The engine frame inside the filter: its hooks ask the filter.
class CH264EncoderEngineFrame : public CBaseH264Encoder {
public:
    CH264EncoderEngineFrame(CH264Encoder* filter, HKEY settingsRoot);
    ~CH264EncoderEngineFrame() override;

    FILTER_STATE GetState() override;
    const BITMAPINFOHEADER* GetInputFormat() override;
    HRESULT OnSettingsChanged() override;
    const GUID* GetOutputMediaSubType() override;
    const AM_MEDIA_TYPE* GetOutputMediaType() override;
    HRESULT OnEncodedFrame() override;

private:
    CH264Encoder* const m_pFilter;
};

// The engines a stream can run on.
enum class EncoderEngine { None, Software, QuickSync, Cuda };

class CH264Encoder : public CTransformFilter,
                     public IQVH264Encoder,
                     public IAMVideoCompression,
                     public ISpecifyPropertyPages,
                     public CPersistStream {
    friend class CH264EncoderEngineFrame;
    friend class CH264EncoderInputPin;
    friend class CH264EncoderOutputPin;

public:
    // The factory-template function: a filter with the module's engines.
    static CUnknown* WINAPI CreateInstance(IUnknown* outer, HRESULT* phr);

    // engines: which hardware engine objects to make (null: none). The
    // settings are read from the product's key under settingsRoot.
    CH264Encoder(const wchar_t* name, IUnknown* outer, HRESULT* phr, const HardwareEngineFactory* engines,
                 HKEY settingsRoot = HKEY_CURRENT_USER);
    ~CH264Encoder() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** ppv) override;

    // IPersist, for IBaseFilter and IPersistStream alike.
    STDMETHODIMP GetClassID(CLSID* clsid) override;

    // IBaseFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

    // Negotiation (H264EncoderNegotiation.cpp).
    HRESULT CheckInputType(const CMediaType* input) override;
    HRESULT CheckTransform(const CMediaType* input, const CMediaType* output) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override;
    HRESULT BreakConnect(PIN_DIRECTION direction) override;
    HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receivePin) override;
    // |biWidth| x |biHeight| x 3 bytes, at most 0x7FFFFFFF; 0 without a header.
    static LONG GetMaxOutputSize(const BITMAPINFOHEADER* header);

    // Streaming (H264EncoderStreaming.cpp).
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT SetAbortError(HRESULT hr) override;

    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** typeInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argumentError) override;

    // IQVH264Encoder and its predecessors (H264EncoderControl.cpp).
    STDMETHODIMP get_QualityFactor(LONG* pVal) override;
    STDMETHODIMP put_QualityFactor(LONG newVal) override;
    STDMETHODIMP get_IFrameInterval(LONG* pVal) override;
    STDMETHODIMP put_IFrameInterval(LONG newVal) override;
    STDMETHODIMP get_PFrameInterval(LONG* pVal) override;
    STDMETHODIMP put_PFrameInterval(LONG newVal) override;
    STDMETHODIMP get_SymbolMode(eH264SYMBOLMODE* pVal) override;
    STDMETHODIMP put_SymbolMode(eH264SYMBOLMODE newVal) override;
    STDMETHODIMP get_FrameRate(float* pVal) override;
    STDMETHODIMP put_FrameRate(float newVal) override;
    STDMETHODIMP get_EnableRateControl(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_EnableRateControl(VARIANT_BOOL newVal) override;
    STDMETHODIMP get_BitRate(LONG* pVal) override;
    STDMETHODIMP put_BitRate(LONG newVal) override;
    STDMETHODIMP get_EncodingSpeed(eH264ENCODINGSPEED* pVal) override;
    STDMETHODIMP put_EncodingSpeed(eH264ENCODINGSPEED newVal) override;
    STDMETHODIMP get_EncodingThreads(eH264ENCODINGTHREADS* pVal) override;
    STDMETHODIMP put_EncodingThreads(eH264ENCODINGTHREADS newVal) override;
    STDMETHODIMP get_OutputFormat(eH264OUTPUTFORMAT* pVal) override;
    STDMETHODIMP put_OutputFormat(eH264OUTPUTFORMAT newVal) override;
    STDMETHODIMP get_EnableSuperCompression(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_EnableSuperCompression(VARIANT_BOOL newVal) override;
    STDMETHODIMP get_TimeQualityFactorFileName(BSTR* pVal) override;
    STDMETHODIMP put_TimeQualityFactorFileName(BSTR newVal) override;
    STDMETHODIMP WriteToRegistry() override;
    STDMETHODIMP get_RestrictAvailableOutputFormats(eH264RESTRICTFORMATS* pVal) override;
    STDMETHODIMP put_RestrictAvailableOutputFormats(eH264RESTRICTFORMATS newVal) override;
    STDMETHODIMP SetNextFrameAsKey() override;
    STDMETHODIMP ResetToDefaults(eH264APILEVEL apiLevel) override;
    STDMETHODIMP get_IFrameIntervalUnit(eH264FRAMEINTERVALUNIT* pVal) override;
    STDMETHODIMP put_IFrameIntervalUnit(eH264FRAMEINTERVALUNIT newVal) override;
    STDMETHODIMP get_MaxRtpPacketLength(LONG* pVal) override;
    STDMETHODIMP put_MaxRtpPacketLength(LONG newVal) override;
    STDMETHODIMP get_RtpPayloadType(LONG* pVal) override;
    STDMETHODIMP put_RtpPayloadType(LONG newVal) override;
    STDMETHODIMP get_RtpSynchronizationSourceIdentifier(LONG* pVal) override;
    STDMETHODIMP put_RtpSynchronizationSourceIdentifier(LONG newVal) override;
    STDMETHODIMP get_RtpSlicingMethod(eH264RTPSLICINGMETHOD* pVal) override;
    STDMETHODIMP put_RtpSlicingMethod(eH264RTPSLICINGMETHOD newVal) override;
    STDMETHODIMP get_Capability(eH264CAPABILITY* pVal) override;
    STDMETHODIMP get_EnableCompressionEngine(eH264COMPRESSIONENGINE engine, VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_EnableCompressionEngine(eH264COMPRESSIONENGINE engine, VARIANT_BOOL newVal) override;
    STDMETHODIMP GetCUDAInfo(LONG* gpuCount, BSTR* description, LONG* installedDriver, LONG* requiredDriver) override;
    STDMETHODIMP get_MaxBitRate(LONG* pVal) override;
    STDMETHODIMP put_MaxBitRate(LONG newVal) override;
    STDMETHODIMP get_MaxFrameDuration(LONG* pVal) override;
    STDMETHODIMP put_MaxFrameDuration(LONG newVal) override;
    STDMETHODIMP get_PreferredCUDADevice(LONG* pVal) override;
    STDMETHODIMP put_PreferredCUDADevice(LONG newVal) override;
    STDMETHODIMP get_SelectedCUDADevice(LONG* pVal) override;
    STDMETHODIMP GetCUDADeviceSettings(LONG device, BSTR* name, BSTR* description, LONG* usagePercentage,
                                       LONG* currentTemp, LONG* minTemp, LONG* maxTemp) override;
    STDMETHODIMP get_EnablePrecisionTimeStamp(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_EnablePrecisionTimeStamp(VARIANT_BOOL newVal) override;
    STDMETHODIMP get_PrecisionTimeStampStartValue(double* pVal) override;
    STDMETHODIMP put_PrecisionTimeStampStartValue(double newVal) override;
    STDMETHODIMP ConvertDateToPrecisionTimeStamp(BSTR date, BSTR format, double* value) override;
    STDMETHODIMP get_EnableDriftCorrector(VARIANT_BOOL* pVal) override;
    STDMETHODIMP put_EnableDriftCorrector(VARIANT_BOOL newVal) override;

    // IAMVideoCompression
    STDMETHODIMP put_KeyFrameRate(long keyFrameRate) override;
    STDMETHODIMP get_KeyFrameRate(long* keyFrameRate) override;
    STDMETHODIMP put_PFramesPerKeyFrame(long frames) override;
    STDMETHODIMP get_PFramesPerKeyFrame(long* frames) override;
    STDMETHODIMP put_Quality(double quality) override;
    STDMETHODIMP get_Quality(double* quality) override;
    STDMETHODIMP put_WindowSize(DWORDLONG windowSize) override;
    STDMETHODIMP get_WindowSize(DWORDLONG* windowSize) override;
    STDMETHODIMP GetInfo(LPWSTR version, int* versionBytes, LPWSTR description, int* descriptionBytes,
                         long* defaultKeyFrameRate, long* defaultPFramesPerKey, double* defaultQuality,
                         long* capabilities) override;
    STDMETHODIMP OverrideKeyFrame(long frame) override;
    STDMETHODIMP OverrideFrameSize(long frame, long size) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pages) override;

    // Engine selection.
    BOOL IsQuickSyncActive();
    BOOL IsCudaActive();
    // The engine of the running stream, else the one the settings select now.
    EncoderEngine ActiveEngine();
    int GetOutputSubtypeKind();
    const char* GetEngineName();
    HRESULT ScanGraphForKnownFilters();
    // 11 -> 1 and 12 or above -> 2 without a Quick Sync engine object.
    BOOL DowngradeHighProfileFormat(LONG* outputFormat);

    // Renegotiation after a setting changed the output type
    // (H264EncoderReconnection.cpp).
    HRESULT OnSettingsChanged();
    HRESULT ReconnectFromInputPin();

    // For tests and the engines' adapters.
    CBaseH264Encoder& EngineFrame() { return m_engineFrame; }
    CVirtualEncoder* VirtualEncoder() { return &m_virtualEncoder; }
    QuickSyncEngine* QuickSync() const { return m_pQuickSync; }
    NvidiaEngine* Nvenc() const { return m_pNvenc; }
    NvidiaEngine* CudaEncoder() const { return m_pCudaEncoder; }
    CH264EncoderInputPin* InputPin() const;
    CH264EncoderOutputPin* OutputPin() const;

protected:
    // CPersistStream
    HRESULT WriteToStream(IStream* stream) override;
    HRESULT ReadFromStream(IStream* stream) override;
    int SizeMax() override;
    DWORD GetSoftwareVersion() override;

private:
    // The filter's side of the NVIDIA engines' callbacks.
    class VirtualEncoderCallbacks : public CVirtualEncoder {
    public:
        explicit VirtualEncoderCallbacks(CH264Encoder* filter) : m_pFilter(filter) {}
        HRESULT InitializeOutputSample(IMediaSample** sample) override;
        HRESULT DeliverOutputSample(IMediaSample* sample) override;
        HRESULT SetPendingError(HRESULT hr) override;

    private:
        CH264Encoder* const m_pFilter;
    };

    // Hooks of the engine frame.
    FILTER_STATE FrameState();
    const BITMAPINFOHEADER* InputBitmapHeader();
    HRESULT OnEncodedFrame();

    void CreateHardwareEngines(const HardwareEngineFactory* engines);
    void DeleteNvidiaEngines();
    // The NVENC engine when it exists, else the NVCUVENC one.
    NvidiaEngine* ActiveNvidiaEngine() const { return m_pNvenc ? m_pNvenc : m_pCudaEncoder; }
    HRESULT ApplyNvidiaSettings();
    HRESULT GetCudaMediaType(int position, CMediaType* type);

    // Delivery of software access units.
    HRESULT DeliverEncodedFrame(const BYTE* data, int length, int frameType, const TimeStampEntry& times,
                                RtpClock* clock);
    HRESULT DeliverRtpPackets(int frameType, const TimeStampEntry& times);
    void FlushOutputSample();
    // One thread at a time calls downstream Receive.
    HRESULT ReceiveDownstream(IMediaSample* sample);
    // The properties of the last input sample, as the streaming thread left them.
    void SnapshotInputSampleProperties();
    HRESULT InitializeEngineOutputSample(IMediaSample** sample);
    int CorrectDrift(IMediaSample* sample);

    // Setters: a value reaches the running software encoder.
    void ApplyLive(LONG change);
    HRESULT SetOutputFormat(LONG format);

    CFilterDispatchImpl m_dispatch;  // caches the type information of IQVH264Encoder
    CH264EncoderEngineFrame m_engineFrame;
    LONG m_bByteStreamTimes = 0;
    LONGLONG m_llStreamPosition = 0;
    VirtualEncoderCallbacks m_virtualEncoder;
    CPrecisionTimeStampHelperH264 m_ptsHelper;
    RtpClock m_rtpClock;
    QuickSyncEngine* m_pQuickSync = nullptr;
    NvidiaEngine* m_pCudaEncoder = nullptr;
    NvidiaEngine* m_pNvenc = nullptr;
    GpuInventory* m_pCudaInfo = nullptr;
    LONG m_bReconnectInputPending = 0;
    VARIANT_BOOL m_bEnableDriftCorrector = 0;
    CDriftCorrector* m_pDriftCorrector = nullptr;

    // What keeps the threads apart, and the filter's own bookkeeping.
    HKEY m_settingsRoot;
    const HardwareEngineFactory* m_pEngines;
    LONG m_bRestrictFormats = 0;
    // The engine StartStreaming chose, until StopStreaming (None: not streaming).
    volatile EncoderEngine m_streamingEngine = EncoderEngine::None;
    // The streaming thread while it is inside Receive (it must not renegotiate).
    volatile DWORD m_dwReceivingThread = 0;
    // The first software sample after a start or a flush is a discontinuity.
    LONG m_bDiscontinuityPending = 0;
    // Set while Stop runs: a sample refused then is not an error of the stream.
    volatile LONG m_bStopping = 0;
    CCritSec m_csDeliver;
    CCritSec m_csSampleProps;
    AM_SAMPLE2_PROPERTIES m_inputSampleProps = {};
};
