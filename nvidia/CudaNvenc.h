#pragma once
// The NVENC engine: encodes H.264 on an NVIDIA GPU through one NVENC session
// on a CUDA context. Frames enter on the host's streaming thread, are
// converted into a free NVENC input surface and submitted; the engine's
// output thread waits for each finished bitstream, packages it (Annex B,
// 4-byte lengths or RTP) and delivers it through the filter's
// CVirtualEncoder.

#include <windows.h>
#include <strmif.h>

#include <atomic>
#include <cstdint>

#include "Buffer.h"
#include "CudaInfo.h"
#include "EngineCodes.h"
#include "H264EncoderSettings.h"
#include "NvHWEncoder.h"
#include "PrecisionTimeStampHelperH264.h"
#include "RateConverterDriver.h"
#include "RtpPacketizer.h"
#include "SharedLock.h"
#include "VirtualEncoder.h"
#include "dshow/MediaType.h"
#include "dshow/Thread.h"
#include "nvidia/CudaDriverTypes.h"


// Output kinds of ApplySettings.
const int kNvencOutputStartCodes = 0;
const int kNvencOutputLengthPrefixed = 1;
const int kNvencOutputRtp = 2;

// The engine's waits at end of stream; tests shorten them.
struct NvencFlushTimeouts {
    DWORD passMs = 3000;
    DWORD retryMs = 1000;
    DWORD endOfStreamMs = 500;
};

class CUDANvenc : public CCUDAInfo, public CAMThread {
public:
    CUDANvenc(CVirtualEncoder* owner, HRESULT* phr);
    ~CUDANvenc() override;

    HRESULT CheckInputType(const AM_MEDIA_TYPE* mediaType);
    HRESULT SetMediaType(int direction, const AM_MEDIA_TYPE* mediaType, const H264EncoderSettings* settings,
                         CPrecisionTimeStampHelperH264* timeStampHelper);
    HRESULT ApplySettings(const H264EncoderSettings* settings, int outputKind, const AM_MEDIA_TYPE* inputType,
                          CPrecisionTimeStampHelperH264* timeStampHelper);
    // SPS and PPS of the current configuration, behind start codes.
    HRESULT GetSeqBuffer(CBaseBuffer* buffer);
    HRESULT StartStreaming();
    HRESULT StopStreaming();
    HRESULT Receive(IMediaSample* sample);
    HRESULT EndOfStream();
    HRESULT BeginFlush();
    HRESULT EndFlush();
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop);

    HRESULT GetDesiredGPU(long* device);
    HRESULT GetSelectedGPU(long* device);
    HRESULT SetDesiredGPU(long device);
    HRESULT GetGPUInfo(long device, BSTR* name, BSTR* description, long* usagePercent, long* currentTemp,
                       long* minTemp, long* maxTemp);

    // For tests: the configuration being built and the one applied.
    const NvEncSessionConfig& Config() const { return m_Config; }
    const NvEncSessionConfig& AppliedConfig() const { return m_AppliedConfig; }
    int State() const { return m_nState; }
    int CudaDevice() const { return m_nCudaDevice; }
    int SourceHeight() const { return m_nSourceHeight; }
    LONGLONG InputFrameDuration() const { return m_RateConverterDriver.m_rateConverter.m_rtInputFrameDuration; }
    void SetFlushTimeouts(const NvencFlushTimeouts& timeouts) { m_FlushTimeouts = timeouts; }

    static NVENCSTATUS OutputCallback(BYTE* bytes, uint32_t size, NV_ENC_PIC_TYPE pictureType, void* context);
    static HRESULT __stdcall EncodeCallback(IMediaSample* sample, LONG slotKind, TimeStampEntry* times, void* context);

    // Output thread requests.
    enum { kRequestRun = 0, kRequestLeave = 1, kRequestEnd = 2 };

private:
    DWORD ThreadProc() override;

    // Session and encoder.
    HRESULT RecreateEncoder(BOOL holdsLockExclusive);
    void DeinitEncoder();
    HRESULT SetParams(BOOL holdsLockExclusive);
    HRESULT ChangeState(int state, BOOL recreate);
    HRESULT AllocateIOBuffers(uint32_t width, uint32_t height);
    void ReleaseIOBuffers();

    // Device choice and bring-up.
    int InitCuda(int device);
    int CheckNvencCapability(CUdevice* device, int ordinal);
    int CreateCudaContext(int ordinal);
    HRESULT FindBestNvencDevice(int64_t* bestScore, int* bestOrdinal);
    HRESULT ChooseDevice(int* device);
    HRESULT CalculateSelectedGPU();
    HRESULT InitNvEnc();
    void QueryInputFormats();

    // Input side.
    HRESULT OnEncodeSample(IMediaSample* sample, uint32_t frameNumber);
    void AbandonRecord(EncodeIoBuffer* record);
    NVENCSTATUS FlushEncoder();

    // Output side.
    void StartProcessOutput(HANDLE requestEvent);
    void TakeTimeStampsOf(const EncodeIoBuffer* record);
    void PrepareSample(IMediaSample* sample, BOOL keyFrame);
    void FailDelivery(HRESULT hr);
    NVENCSTATUS OnReleaseBitStream(BYTE* bytes, uint32_t size, BOOL keyFrame);
    HRESULT InitializeOutputSample(BOOL keyFrame);
    HRESULT GetOutputTimeAndSize(REFERENCE_TIME* start, int* room);
    HRESULT StampAccessUnit(BYTE** bytes, uint32_t* size);
    HRESULT SendNalUnitsAsRtp(const BYTE* accessUnit, uint32_t size, BOOL keyFrame);
    HRESULT ConvertToRTP(const BYTE* unit, int length, BOOL lastUnit, BOOL keyFrame);

    CVirtualEncoder* m_pOwner;
    IMediaSample* m_pOutputSample = nullptr;
    CBuffer m_RtpBuffer;    // RTP mode: w x h x 3 bytes, the room of the time-stamp insertion
    CBuffer m_StampBuffer;  // other modes: the access unit while a time stamp goes in
    RateConverterDriver m_RateConverterDriver;
    RtpPacketizer* m_pRtpPacketizer = nullptr;
    CSharedLock m_Lock;
    int m_nState = 0;  // 0 session open, 2 encoder initialised, 3 streaming
    int m_nOutputFrame = -1;
    std::atomic<HRESULT> m_hrDelivery{S_OK};
    volatile BYTE m_bFlushing = 0;
    volatile BYTE m_bStopping = 0;
    CBuffer m_InputFormats;
    uint32_t m_uEncodeBufferCount = 0;
    int m_nPictureStructure = 1;
    EncodeIoBuffer m_EncodeIoBuffers[32];
    EncodeBufferQueue m_EncodeBufferQueue;
    HANDLE m_hFreeBufferSemaphore = nullptr;
    HANDLE m_hFrameEncodedEvent = nullptr;
    EncodeOutputBfr m_stEOSOutputBfr;
    BYTE m_bFramesSubmitted = 0;
    int m_nCudaDevice = -1;
    CUcontext m_cuContext = nullptr;
    CNvHWEncoder* m_pNvHWEncoder = nullptr;
    int m_nSelectedGPU = -1;
    int m_nDesiredGPU = -1;
    int m_nGPUCount = 0;
    NvEncSessionConfig m_Config;
    int m_nInputSubtype = 0;
    int m_bLengthPrefixed = 0;
    float m_fFrameRate = -1.0f;
    int m_nRtpMode = 0;
    int m_nMaxRtpPacketLength = 0;
    int m_nRtpPayloadType = 0;
    int m_nRtpSsrc = 0;
    NvEncSessionConfig m_AppliedConfig;
    int m_nSourceHeight = 0;
    CMediaType m_mtIn;
    CPrecisionTimeStampHelperH264* m_pTimeStampHelper = nullptr;

    // Frames handed to the encoder since the start (streaming thread), and
    // time-stamp entries taken by the output side (output thread): each
    // output takes the entry of its own frame, whatever came of the frames
    // before it.
    uint32_t m_nFramesIn = 0;
    uint32_t m_nEntriesTaken = 0;
    TimeStampEntry m_CurrentTimes;
    // A device change asked for while streaming waits for the next start.
    BYTE m_bDeviceChangePending = 0;
    // The record whose bitstream the output thread is delivering.
    const EncodeIoBuffer* m_pCurrentRecord = nullptr;
    // Serialises the control operations (start, stop, settings, sequence
    // header, device choice). Taken before m_Lock, never by the streaming
    // or output side.
    CCritSec m_ControlSection;
    NvencFlushTimeouts m_FlushTimeouts;
};
