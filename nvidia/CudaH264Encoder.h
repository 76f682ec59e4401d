#pragma once
// The NVCUVENC engine: encodes H.264 on an NVIDIA GPU through the older CUDA
// encoder library (nvcuvenc.dll). Frames go to NVEncodeFrame on the host's
// streaming thread; the library hands the access units back through four
// callbacks on threads of its own, and the engine delivers them (Annex B,
// 4-byte lengths, or one RTP packet per sample) through the filter's
// CVirtualEncoder.
//
// Locking. Control operations (start, stop, settings, media type, sequence
// header, device choice and queries) are serialised by a control section
// and never run on the streaming or callback threads. The engine lock is
// held shared while a frame is encoded and while a callback works, and
// exclusively while the state changes. The library's encoder is destroyed
// only after it has been detached (handle cleared, state 0) under the
// exclusive hold and with that hold given up: a callback that the library
// runs meanwhile takes the lock shared, finds state 0 and returns at once,
// so the destroy can wait for the library's threads without a deadlock.

#include <windows.h>
#include <oleauto.h>
#include <strmif.h>

#include <atomic>
#include <cstdint>

#include "Buffer.h"
#include "CudaInfo.h"
#include "CudaUtils.h"
#include "H264EncoderSettings.h"
#include "EngineCodes.h"
#include "PrecisionTimeStampHelperH264.h"
#include "RateConverterDriver.h"
#include "RtpPacketizer.h"
#include "SharedLock.h"
#include "VirtualEncoder.h"
#include "dshow/CritSec.h"
#include "nvidia/NvcuvencApi.h"

// Output modes of ApplySettings.
const int kCudaOutputStartCodes = 0;
const int kCudaOutputLengthPrefixed = 1;
const int kCudaOutputRtp = 2;

// The engine's record of the machine's GPUs.
struct NvcuvencGpuRecord {
    int32_t gpuCount;
    int32_t driverVersion;
    int32_t reserved;
    int32_t maxOffloadLevel;
};

// Every value the engine gives NVCUVENC, with the settings it keeps beside
// them. Compared as a whole: the same block is not sent again.
struct NvcuvencParameterBlock {
    int32_t surfaceFormat;
    int32_t outSize[2];     // NVVE_OUT_SIZE and NVVE_IN_SIZE
    int32_t aspect[3];      // x, y, square-pixel flag
    int32_t frameRate[2];   // numerator, denominator
    int32_t reserved1[2];
    float settingsFrameRate;
    int32_t fieldMode;      // 3
    int32_t pInterval;      // 4
    int32_t idrPeriod;      // 5
    int32_t dynamicGop;     // 6
    int32_t rateControlType;  // 7
    int32_t averageBitRate;   // 8
    int32_t peakBitRate;      // 9
    int32_t qpIntra;          // 10
    int32_t qpInterP;         // 11
    int32_t qpInterB;         // 12
    int32_t deblockMode;      // 14
    int32_t profileLevel;     // 15
    int32_t forceIntra;       // 16
    int32_t forceIdr;         // 17
    int32_t clearStatistics;  // 18
    int32_t deinterlace;      // 19
    int32_t preset;           // 20, not sent while -1
    int32_t disableCabac;     // 34
    int32_t naluFramingType;  // 35
    int32_t disableSpsPps;    // 36
    int32_t reserved2;
    int32_t sliceCount;       // 37
    int32_t reserved3[2];
    int32_t rtpMode;          // 0, or 2 for RTP output
    int32_t maxRtpPacketLength;
    int32_t rtpPayloadType;
    int32_t rtpSsrc;
    int32_t superCompression;  // the raw EnableSuperCompression setting
};

// The values the settings ask for before an output format adjusts them
// (bit-rate reductions, the QP cap), and the input's own frame rate: each
// ApplySettings derives the block afresh from these, so adjustments never
// compound and a setting given up returns to what the input says.
struct NvcuvencRequestedValues {
    int32_t averageBitRate = 4000000;
    int32_t peakBitRate = 10000000;
    int32_t qpIntra = 28;
    int32_t qpInterP = 29;
    int32_t qpInterB = 30;
    // The frame rate of the input type; 30000/1001 until one is set.
    int32_t inputFrameRate[2] = {30000, 1001};
};

// The block's values for these settings (the mapping table of
// ApplySettings); the requested values take what the settings ask for.
// Changes nothing outside the fields the table names.
void MapCudaEncoderSettings(const H264EncoderSettings& settings, int outputMode, int pictureHeight,
                            NvcuvencRequestedValues* requested, NvcuvencParameterBlock* block);
// The parameter's name for traces ("NVVE_OUT_SIZE"), or its number.
const char* GetNvveParamName(DWORD parameter);

class CCUDAH264Encoder : public CCUDAUtils {
public:
    CCUDAH264Encoder(CVirtualEncoder* owner, HRESULT* phr);
    ~CCUDAH264Encoder();

    HRESULT CheckInputType(const AM_MEDIA_TYPE* mediaType);
    HRESULT SetMediaType(int direction, const AM_MEDIA_TYPE* mediaType);
    HRESULT ApplySettings(const H264EncoderSettings* settings, int outputMode, int pictureHeight,
                          CPrecisionTimeStampHelperH264* timeStampHelper);
    // SPS and PPS behind start codes.
    HRESULT GetSeqBuffer(CBaseBuffer* buffer);
    HRESULT StartStreaming();
    void StopStreaming();
    HRESULT Receive(IMediaSample* sample);
    HRESULT EndOfStream();
    HRESULT BeginFlush();
    HRESULT EndFlush();
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    HRESULT GetDesiredGPU(int* device);
    HRESULT SetDesiredGPU(int device);
    HRESULT GetSelectedGPU(int* device);
    HRESULT GetGPUInfo(int device, BSTR* pszDeviceName, BSTR* pszFriendlyDeviceDescription, int* pUsagePercentage,
                       int* pCurTemp, int* pMinTemp, int* pMaxTemp);
    HRESULT GetCUDAInfo(int* pGPUCount, BSTR* pszFriendlySystemDescription, unsigned* puInstalledDriverVersion,
                        unsigned* puRequiredDriverVersion);

    // The four callbacks registered with NVCUVENC; the engine is their context.
    static unsigned char* NVCUVENCAPI AcquireBitstreamCallback(int* bufferSize, void* context);
    static void NVCUVENCAPI ReleaseBitstreamCallback(int bytes, unsigned char* buffer, void* context);
    static void NVCUVENCAPI BeginFrameCallback(const NvcuvencBeginFrameInfo* info, void* context);
    static void NVCUVENCAPI EndFrameCallback(const NvcuvencEndFrameInfo* info, void* context);
    static HRESULT __stdcall EncodeCallback(IMediaSample* sample, LONG slotKind, TimeStampEntry* times, void* context);

    // For tests.
    int State() const { return m_nState; }
    const NvcuvencParameterBlock& Params() const { return m_Params; }
    const NvcuvencFrameParams& FrameRecord() const { return m_FrameParams; }
    const NvcuvencGpuRecord& GpuRecord() const { return m_GpuRecord; }
    const CBuffer& CapsText() const { return m_CapsText; }
    LONGLONG InputFrameDuration() const { return m_RateConverterDriver.m_rateConverter.m_rtInputFrameDuration; }
    const CTimeStampRing& TimeStamps() const { return m_RateConverterDriver.m_timeStamps; }

private:
    // State machine (0 encoder made and set to H.264, 1 parameters sent,
    // 2 hardware encoder made, 3 streaming).
    void SetDefaultParams();
    HRESULT SetParams(BOOL holdsLockExclusive);
    HRESULT SendParams();
    HRESULT CreateHardwareEncoder();
    HRESULT ChangeState(int target, BOOL rebuild);
    HRESULT RecreateEncoder(BOOL holdsLockExclusive);
    void DetachAndDestroyEncoder(BOOL holdsLockExclusive);
    HRESULT InitCodec();
    HRESULT GetParamValue(DWORD parameter, void* value);
    HRESULT SetParamValue(DWORD parameter, void* value);

    // Devices.
    HRESULT CalculateSelectedGPU();
    HRESULT GetGPUCount(NvcuvencGpuRecord* record, int64_t* bestScore, int* bestIndex);
    int64_t DisplayGPUCaps(int ordinal, NvcuvencGpuRecord* record, GpuStatus* status, CBuffer* nameText,
                           CBuffer* capsText);
    HRESULT BuildCUDAInfoText();
    void WriteSelectedDeviceLine();

    // Input side.
    HRESULT EncodeFrame(IMediaSample* sample);
    LONGLONG PictureBytes() const;

    // Output side.
    void OnBeginFrame(const NvcuvencBeginFrameInfo* info);
    unsigned char* AcquireBitStream(int* bufferSize);
    void ReleaseBitStream(int bytes, unsigned char* buffer);
    void PrepareSample(IMediaSample* sample);
    HRESULT InitializeOutputSample();
    HRESULT GetOutputTimeAndSize(REFERENCE_TIME* start, int* size);
    HRESULT ConvertToRTP(const unsigned char* data, int size);
    HRESULT DeliverHeldSample(int length);
    void KeepDeliveryResult(HRESULT hr);

    CVirtualEncoder* m_pOwner;
    int32_t m_nPictureType = 0;
    IMediaSample* m_pOutputSample = nullptr;
    CBuffer m_RtpBuffer;
    RateConverterDriver m_RateConverterDriver;
    RtpPacketizer* m_pRtpPacketizer = nullptr;
    CSharedLock m_Lock;
    volatile int m_nState = 0;
    int m_nLastFrameNumber = -1;
    std::atomic<HRESULT> m_hrPending{S_OK};
    volatile BYTE m_bFlushing = 0;
    NVEncoder m_hEncoder = nullptr;
    int m_nSelectedGPU = -1;
    int m_nDesiredGPU = -1;
    NvcuvencGpuRecord m_GpuRecord;
    NvcuvencParameterBlock m_Params;
    NvcuvencFrameParams m_FrameParams;
    CBuffer m_CapsText;
    int m_nCapsTextBase = 0;  // the length before the selected-device line
    CPrecisionTimeStampHelperH264* m_pTimeStampHelper = nullptr;

    NvcuvencRequestedValues m_Requested;
    // The buffer and room the library was given by the last acquire.
    unsigned char* m_pAcquiredBuffer = nullptr;
    int m_nAcquiredSize = 0;
    // The output sample whose buffer the library had acquired, and not yet
    // released, when streaming stopped: its callback thread may still write
    // into it, so it lives until the encoder is destroyed.
    IMediaSample* m_pSampleInLibrary = nullptr;
    CCritSec m_ControlSection;
};
