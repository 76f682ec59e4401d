#pragma once
// One NVENC session for the NVENC engine: loads nvEncodeAPI.dll at run time,
// opens the session on a CUDA context, initialises the encoder from the
// engine's configuration on top of the default preset, makes and locks the
// buffers, submits pictures and hands each finished bitstream to the
// engine's output callback. Beside it: the records the engine and the
// session share, and the ring over the engine's buffer pairs.

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "nvidia/NvEncodeApi.h"

// Called for every finished bitstream; 0 means delivered.
typedef NVENCSTATUS (*NvEncOutputCallback)(BYTE* bytes, uint32_t size, NV_ENC_PIC_TYPE pictureType,
                                           void* context);

// The engine's configuration; compared field by field to decide whether the
// encoder must be made again.
struct NvEncSessionConfig {
    int32_t width;   // coded width, even
    int32_t height;  // coded height, a multiple of 4
    int32_t frameRateNum;
    int32_t frameRateDen;
    int32_t averageBitRate;
    int32_t maxBitRate;
    int32_t rateControlMode;  // NV_ENC_PARAMS_RC_CONSTQP or NV_ENC_PARAMS_RC_CBR
    int32_t constQP;          // 1..50
    GUID presetGUID;
    GUID profileGUID;  // all zero: the preset's
    int32_t gopLength;
    int32_t bFrames;           // 0..2
    int32_t pictureStructure;  // 1 frame, 2 field pair, top field first
    int32_t sliceCount;        // above 1: one slice per macroblock row
    int32_t cavlc;
    NvEncOutputCallback outputCallback;
    void* callbackContext;
};
bool operator==(const NvEncSessionConfig& a, const NvEncSessionConfig& b);
inline bool operator!=(const NvEncSessionConfig& a, const NvEncSessionConfig& b) { return !(a == b); }

// The output half of a buffer pair, and the end-of-stream record.
struct EncodeOutputBfr {
    uint32_t bitstreamBufferSize;
    NV_ENC_OUTPUT_PTR bitstreamBuffer;
    HANDLE hOutputEvent;  // auto-reset completion event
    BYTE waitForEvent;
    BYTE endOfStream;
    // Set by the engine when the picture of this pair was never submitted;
    // the pair then completes with nothing to deliver.
    volatile LONG abandoned;
};

struct EncodeInputBfr {
    uint32_t width;
    uint32_t height;
    NV_ENC_INPUT_PTR inputSurface;
    NV_ENC_BUFFER_FORMAT bufferFormat;
};

// One NVENC input surface and bitstream buffer.
struct EncodeIoBuffer {
    EncodeOutputBfr output;
    EncodeInputBfr input;
    uint32_t frameNumber;  // the engine's count of the frame it holds, for its time stamps
};

struct EncodeFrameCommand {
    BYTE forceIdr;
};

// The ring of buffer pairs: handed out in order by GetAvailable (streaming
// thread) and taken back in the same order by GetPending (output thread).
// The count they share is atomic; each index belongs to one side.
class EncodeBufferQueue {
public:
    EncodeBufferQueue() = default;
    ~EncodeBufferQueue() { delete[] m_pBuffers; }
    EncodeBufferQueue(const EncodeBufferQueue&) = delete;
    EncodeBufferQueue& operator=(const EncodeBufferQueue&) = delete;

    BOOL Initialize(EncodeIoBuffer* records, uint32_t count);
    EncodeIoBuffer* GetAvailable();
    EncodeIoBuffer* GetPending();
    uint32_t PendingCount() const { return m_uPendingCount.load(); }

private:
    EncodeIoBuffer** m_pBuffers = nullptr;
    uint32_t m_uSize = 0;
    std::atomic<uint32_t> m_uPendingCount{0};
    uint32_t m_uAvailableIndex = 0;
    uint32_t m_uPendingIndex = 0;
};

class CNvHWEncoder {
public:
    CNvHWEncoder();
    virtual ~CNvHWEncoder();
    CNvHWEncoder(const CNvHWEncoder&) = delete;
    CNvHWEncoder& operator=(const CNvHWEncoder&) = delete;

    // Every result is an NVENC status, 0 on success.
    NVENCSTATUS Initialize(void* device, NV_ENC_DEVICE_TYPE deviceType);
    NVENCSTATUS ValidateEncodeGUID(const GUID& codec);
    NVENCSTATUS CreateEncoder(const NvEncSessionConfig* config);
    NVENCSTATUS NvEncGetInputFormatCount(const GUID& codec, uint32_t* count);
    NVENCSTATUS NvEncGetInputFormats(const GUID& codec, NV_ENC_BUFFER_FORMAT* formats, uint32_t size, uint32_t* count);
    NVENCSTATUS NvEncCreateInputBuffer(uint32_t width, uint32_t height, NV_ENC_INPUT_PTR* surface);
    NVENCSTATUS NvEncDestroyInputBuffer(NV_ENC_INPUT_PTR surface);
    NVENCSTATUS NvEncCreateBitstreamBuffer(uint32_t size, NV_ENC_OUTPUT_PTR* buffer);
    NVENCSTATUS NvEncDestroyBitstreamBuffer(NV_ENC_OUTPUT_PTR buffer);
    NVENCSTATUS NvEncLockInputBuffer(NV_ENC_INPUT_PTR surface, void** data, uint32_t* pitch);
    NVENCSTATUS NvEncUnlockInputBuffer(NV_ENC_INPUT_PTR surface);
    NVENCSTATUS NvEncGetSequenceParams(NV_ENC_SEQUENCE_PARAM_PAYLOAD* payload);
    NVENCSTATUS NvEncRegisterAsyncEvent(HANDLE* event);
    NVENCSTATUS NvEncUnregisterAsyncEvent(HANDLE event);
    // Destroys the session (and its encoder); nothing without a session.
    NVENCSTATUS NvEncDestroyEncoder();
    NVENCSTATUS NvEncOpenEncodeSessionEx(void* device, NV_ENC_DEVICE_TYPE deviceType);
    NVENCSTATUS EncodeFrame(EncodeIoBuffer* record, const EncodeFrameCommand* command, uint32_t width, uint32_t height,
                            int32_t pictureStructure);
    NVENCSTATUS FlushEncoder(HANDLE event);
    // Waits for the record's picture (or the stop event: NV_ENC_ERR_GENERIC),
    // locks its bitstream, calls the output callback and unlocks. A record
    // whose picture was abandoned gives 0 with nothing locked.
    NVENCSTATUS ProcessOutput(const EncodeIoBuffer* record, HANDLE stopEvent);

    bool HasSession() const { return m_hEncoder != nullptr; }
    bool IsEncoderInitialized() const { return m_bEncoderInitialized != 0; }
    uint32_t EncodeIndex() const { return m_nEncodeIndex; }

private:
    void ReleaseLibrary();

    uint32_t m_nEncodeIndex = 0;
    NvEncOutputCallback m_pfnOutput = nullptr;
    void* m_pOutputContext = nullptr;
    uint32_t m_uMaxWidth = 0;
    uint32_t m_uMaxHeight = 0;
    uint32_t m_uWidth = 0;
    uint32_t m_uHeight = 0;
    BYTE m_bEncoderInitialized = 0;
    GUID m_EncodeGUID = {};
    NV_ENCODE_API_FUNCTION_LIST* m_pFunctionList = nullptr;
    HMODULE m_hEncodeLib = nullptr;
    void* m_hEncoder = nullptr;
    NV_ENC_INITIALIZE_PARAMS m_InitParams;
    NV_ENC_CONFIG m_EncodeConfig;
};
