/*
 * Drives one NVENC session through the function table that nvEncodeAPI.dll fills in, and keeps the
 * ring that hands out the engine's buffer pairs. Initialize loads the library and opens the
 * session, CreateEncoder then configures it, and only after that can pictures go in through
 * EncodeFrame and come out through ProcessOutput, which passes the bytes to the callback stored by
 * CreateEncoder. Nearly every session call checks m_hEncoder first, since a live handle implies a
 * loaded function table. Teardown runs the other way: session, then table, then library.
 */
#include "NvHWEncoder.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

// Covers every field of the struct. A field added there must be added here too, or a change to it
// alone compares equal and the encoder is not made again.
bool operator==(const NvEncSessionConfig& a, const NvEncSessionConfig& b) {
    return a.width == b.width && a.height == b.height && a.frameRateNum == b.frameRateNum &&
           a.frameRateDen == b.frameRateDen && a.averageBitRate == b.averageBitRate && a.maxBitRate == b.maxBitRate &&
           a.rateControlMode == b.rateControlMode && a.constQP == b.constQP && IsEqualGUID(a.presetGUID, b.presetGUID) &&
           IsEqualGUID(a.profileGUID, b.profileGUID) && a.gopLength == b.gopLength && a.bFrames == b.bFrames &&
           a.pictureStructure == b.pictureStructure && a.sliceCount == b.sliceCount && a.cavlc == b.cavlc &&
           a.outputCallback == b.outputCallback && a.callbackContext == b.callbackContext;
}

// Stores pointers into the caller's array, not copies, so the records must outlive the queue's use
// of them. It replaces the array and both indices without a lock, so neither thread may be using
// the queue meanwhile. With count 0 it succeeds, and both getters then return null.
BOOL EncodeBufferQueue::Initialize(EncodeIoBuffer* records, uint32_t count) {
    m_uSize = count;
    m_uPendingCount = 0;
    m_uAvailableIndex = 0;
    m_uPendingIndex = 0;
    delete[] m_pBuffers;
    m_pBuffers = count ? new (std::nothrow) EncodeIoBuffer*[count] : nullptr;
    if (count && !m_pBuffers) {
        m_uSize = 0;
        return FALSE;
    }
    for (uint32_t i = 0; i < count; ++i) m_pBuffers[i] = &records[i];
    return TRUE;
}

EncodeIoBuffer* EncodeBufferQueue::GetAvailable() {
    // Full when every record is out. This also catches a queue of size 0, before the modulo below
    // could divide by zero.
    if (m_uPendingCount.load() == m_uSize) return nullptr;
    EncodeIoBuffer* record = m_pBuffers[m_uAvailableIndex];
    // With three records the index runs 0, 1, 2, 0; a fourth call without a GetPending in between
    // has already returned null above.
    m_uAvailableIndex = (m_uAvailableIndex + 1) % m_uSize;
    // Raised only after the slot has been read, because the count is what lets the other side take
    // that slot.
    ++m_uPendingCount;
    return record;
}

// Returns records in the order GetAvailable gave them out. Lowering the count makes the slot
// available again, so it comes last.
EncodeIoBuffer* EncodeBufferQueue::GetPending() {
    if (m_uPendingCount.load() == 0) return nullptr;
    EncodeIoBuffer* record = m_pBuffers[m_uPendingIndex];
    m_uPendingIndex = (m_uPendingIndex + 1) % m_uSize;
    --m_uPendingCount;
    return record;
}

CNvHWEncoder::CNvHWEncoder() {
    memset(&m_InitParams, 0, sizeof(m_InitParams));
    m_InitParams.version = NV_ENC_INITIALIZE_PARAMS_VER;
    memset(&m_EncodeConfig, 0, sizeof(m_EncodeConfig));
    m_EncodeConfig.version = NV_ENC_CONFIG_VER;
}

CNvHWEncoder::~CNvHWEncoder() {
    // The engine destroys the session before; one left open goes here.
    NvEncDestroyEncoder();
    // Must follow the session's destruction, which still calls through the function table.
    ReleaseLibrary();
}

// The table's entries point into the DLL, so both go together. Clearing the pointers makes a
// repeated call harmless.
void CNvHWEncoder::ReleaseLibrary() {
    delete m_pFunctionList;
    m_pFunctionList = nullptr;
    if (m_hEncodeLib) FreeLibrary(m_hEncodeLib);
    m_hEncodeLib = nullptr;
}

// Can be called again on the same object. A missing DLL, a missing entry point and a failed
// allocation all give NV_ENC_ERR_OUT_OF_MEMORY. After a failure the library and table may stay
// loaded until the next Initialize or the destructor.
NVENCSTATUS CNvHWEncoder::Initialize(void* device, NV_ENC_DEVICE_TYPE deviceType) {
    // A session of an earlier Initialize is closed, not forgotten.
    NvEncDestroyEncoder();
    ReleaseLibrary();
    // Keeps Windows from showing an error box when the DLL is absent. The mode is process-wide, so
    // the old one is put back right after the load.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    m_hEncodeLib = LoadLibraryW(L"nvEncodeAPI.dll");
    SetErrorMode(oldMode);
    if (!m_hEncodeLib) return NV_ENC_ERR_OUT_OF_MEMORY;
    auto create = reinterpret_cast<NvEncodeAPICreateInstanceFunction>(
        reinterpret_cast<void*>(GetProcAddress(m_hEncodeLib, "NvEncodeAPICreateInstance")));
    if (!create) return NV_ENC_ERR_OUT_OF_MEMORY;
    m_pFunctionList = new (std::nothrow) NV_ENCODE_API_FUNCTION_LIST;
    if (!m_pFunctionList) return NV_ENC_ERR_OUT_OF_MEMORY;
    memset(m_pFunctionList, 0, sizeof(*m_pFunctionList));
    // The library checks the version to know the table's layout, so it must be set before create
    // is called.
    m_pFunctionList->version = NV_ENCODE_API_FUNCTION_LIST_VER;
    const NVENCSTATUS status = create(m_pFunctionList);
    if (status != NV_ENC_SUCCESS) return status;
    return NvEncOpenEncodeSessionEx(device, deviceType);
}

NVENCSTATUS CNvHWEncoder::NvEncOpenEncodeSessionEx(void* device, NV_ENC_DEVICE_TYPE deviceType) {
    if (!m_pFunctionList || !m_pFunctionList->nvEncOpenEncodeSessionEx) return NV_ENC_ERR_INVALID_CALL;
    NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS params;
    memset(&params, 0, sizeof(params));
    params.version = NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER;
    params.deviceType = deviceType;
    params.device = device;
    params.reserved = nullptr;
    params.apiVersion = NVENCAPI_VERSION;
    return m_pFunctionList->nvEncOpenEncodeSessionEx(&params, &m_hEncoder);
}

// Succeeds when the session lists the codec, and gives NV_ENC_ERR_INVALID_PARAM when it does not.
// The count is asked for first to size the array.
NVENCSTATUS CNvHWEncoder::ValidateEncodeGUID(const GUID& codec) {
    if (!m_hEncoder) return NV_ENC_ERR_INVALID_CALL;
    uint32_t count = 0;
    NVENCSTATUS status = m_pFunctionList->nvEncGetEncodeGUIDCount(m_hEncoder, &count);
    if (status != NV_ENC_SUCCESS) return status;
    std::vector<GUID> guids;
    try {
        guids.assign(count, GUID{});
    } catch (const std::bad_alloc&) {
        return NV_ENC_ERR_OUT_OF_MEMORY;
    }
    uint32_t returned = 0;
    status = m_pFunctionList->nvEncGetEncodeGUIDs(m_hEncoder, guids.data(), count, &returned);
    if (status != NV_ENC_SUCCESS) return status;
    // Bounded by both numbers, so a driver reporting more than it was given room for cannot cause
    // a read past the array.
    for (uint32_t i = 0; i < returned && i < count; ++i)
        if (IsEqualGUID(guids[i], codec)) return NV_ENC_SUCCESS;
    return NV_ENC_ERR_INVALID_PARAM;
}

// Needs the session Initialize opened. It checks the codec, loads the preset, lays the engine's
// settings over it and only then initialises the encoder. IsEncoderInitialized turns true only if
// the last step succeeds.
NVENCSTATUS CNvHWEncoder::CreateEncoder(const NvEncSessionConfig* config) {
    if (!config || config->width == 0 || config->height == 0 || !config->outputCallback) return NV_ENC_ERR_INVALID_PARAM;
    if (!m_hEncoder) return NV_ENC_ERR_INVALID_CALL;
    m_uWidth = static_cast<uint32_t>(config->width);
    m_uHeight = static_cast<uint32_t>(config->height);
    m_pfnOutput = config->outputCallback;
    m_pOutputContext = config->callbackContext;
    m_uMaxWidth = m_uWidth;
    m_uMaxHeight = m_uHeight;

    NVENCSTATUS status = ValidateEncodeGUID(NV_ENC_CODEC_H264_GUID);
    if (status != NV_ENC_SUCCESS) {
        fprintf(stderr, "%s line %d: codec not supported \n", __FILE__, __LINE__);
        return status;
    }
    m_EncodeGUID = NV_ENC_CODEC_H264_GUID;
    m_InitParams.encodeGUID = m_EncodeGUID;
    m_InitParams.presetGUID = config->presetGUID;
    m_InitParams.encodeWidth = m_InitParams.darWidth = m_uWidth;
    m_InitParams.encodeHeight = m_InitParams.darHeight = m_uHeight;
    m_InitParams.frameRateNum = static_cast<uint32_t>(config->frameRateNum);
    m_InitParams.frameRateDen = static_cast<uint32_t>(config->frameRateDen);
    // Completion is signalled through events, which is what ProcessOutput waits on.
    m_InitParams.enableEncodeAsync = 1;
    // The encoder chooses picture types and order itself, so EncodeFrame sets no type beyond a
    // forced IDR.
    m_InitParams.enablePTD = 1;
    m_InitParams.reportSliceOffsets = 0;
    m_InitParams.enableSubFrameWrite = 0;
    // Points at the member, which is filled in further down but before nvEncInitializeEncoder
    // reads it.
    m_InitParams.encodeConfig = &m_EncodeConfig;
    m_InitParams.maxEncodeWidth = m_uWidth;
    m_InitParams.maxEncodeHeight = m_uHeight;

    NV_ENC_PRESET_CONFIG preset;
    memset(&preset, 0, sizeof(preset));
    preset.version = NV_ENC_PRESET_CONFIG_VER;
    preset.presetCfg.version = NV_ENC_CONFIG_VER;
    status = m_pFunctionList->nvEncGetEncodePresetConfig(m_hEncoder, m_EncodeGUID, config->presetGUID, &preset);
    if (status != NV_ENC_SUCCESS) return status;
    // Overwrites the whole configuration, so every setting of our own has to come after this line.
    m_EncodeConfig = preset.presetCfg;

    m_EncodeConfig.gopLength = static_cast<uint32_t>(config->gopLength);
    // The distance between P pictures: 0 B-frames gives 1 (IPP), 2 gives 3 (IBBP).
    m_EncodeConfig.frameIntervalP = config->bFrames + 1;
    m_EncodeConfig.frameFieldMode =
        config->pictureStructure == 1 ? NV_ENC_PARAMS_FRAME_FIELD_MODE_FRAME : NV_ENC_PARAMS_FRAME_FIELD_MODE_FIELD;
    m_EncodeConfig.mvPrecision = NV_ENC_MV_PRECISION_QUARTER_PEL;
    // With both rates zero there is no target to aim at, so constant QP is used whatever
    // rateControlMode says.
    if (config->averageBitRate == 0 && config->maxBitRate == 0) {
        m_EncodeConfig.rcParams.rateControlMode = NV_ENC_PARAMS_RC_CONSTQP;
    } else {
        m_EncodeConfig.rcParams.rateControlMode = static_cast<NV_ENC_PARAMS_RC_MODE>(config->rateControlMode);
        m_EncodeConfig.rcParams.averageBitRate = static_cast<uint32_t>(config->averageBitRate);
        m_EncodeConfig.rcParams.maxBitRate = static_cast<uint32_t>(config->maxBitRate);
        m_EncodeConfig.rcParams.vbvBufferSize = 0;
        m_EncodeConfig.rcParams.vbvInitialDelay = 0;
    }
    if (config->rateControlMode == NV_ENC_PARAMS_RC_CONSTQP) {
        const uint32_t qp = static_cast<uint32_t>(config->constQP);
        m_EncodeConfig.rcParams.constQP = NV_ENC_QP{qp, qp, qp};
    }
    NV_ENC_CONFIG_H264& h264 = m_EncodeConfig.h264Config;
    // 4:2:0, matching the NV12 surfaces of NvEncCreateInputBuffer.
    h264.chromaFormatIDC = 1;
    h264.outputAUD = 1;
    // Parameter sets are repeated in the stream, so a decoder can start at a later IDR picture.
    h264.repeatSPSPPS = 1;
    // Equal to the GOP length, so each GOP opens with an IDR picture.
    h264.idrPeriod = static_cast<uint32_t>(config->gopLength);
    // The count acts only as a switch: 2 and 8 both give one slice per macroblock row.
    if (config->sliceCount > 1) {
        h264.sliceMode = kNvEncSliceModeMbRows;
        h264.sliceModeData = 1;
    }
    if (config->cavlc) h264.entropyCodingMode = NV_ENC_H264_ENTROPY_CODING_MODE_CAVLC;
    static const GUID kNoProfile = {};
    // An all-zero GUID leaves the profile that came with the preset.
    if (!IsEqualGUID(config->profileGUID, kNoProfile)) m_EncodeConfig.profileGUID = config->profileGUID;

    status = m_pFunctionList->nvEncInitializeEncoder(m_hEncoder, &m_InitParams);
    if (status == NV_ENC_SUCCESS) m_bEncoderInitialized = 1;
    return status;
}

NVENCSTATUS CNvHWEncoder::NvEncGetInputFormatCount(const GUID& codec, uint32_t* count) {
    if (!m_hEncoder) return NV_ENC_ERR_INVALID_CALL;
    return m_pFunctionList->nvEncGetInputFormatCount(m_hEncoder, codec, count);
}

NVENCSTATUS CNvHWEncoder::NvEncGetInputFormats(const GUID& codec, NV_ENC_BUFFER_FORMAT* formats, uint32_t size,
                                               uint32_t* count) {
    if (!m_hEncoder) return NV_ENC_ERR_INVALID_CALL;
    return m_pFunctionList->nvEncGetInputFormats(m_hEncoder, codec, formats, size, count);
}

// Makes an NV12 surface in cached system memory, for the CPU to fill between NvEncLockInputBuffer
// and NvEncUnlockInputBuffer.
NVENCSTATUS CNvHWEncoder::NvEncCreateInputBuffer(uint32_t width, uint32_t height, NV_ENC_INPUT_PTR* surface) {
    if (!m_hEncoder) return NV_ENC_ERR_INVALID_CALL;
    NV_ENC_CREATE_INPUT_BUFFER params;
    memset(&params, 0, sizeof(params));
    params.version = NV_ENC_CREATE_INPUT_BUFFER_VER;
    params.width = width;
    params.height = height;
    params.memoryHeap = NV_ENC_MEMORY_HEAP_SYSMEM_CACHED;
    params.bufferFmt = NV_ENC_BUFFER_FORMAT_NV12_PL;
    const NVENCSTATUS status = m_pFunctionList->nvEncCreateInputBuffer(m_hEncoder, &params);
    *surface = params.inputBuffer;
    return status;
}

NVENCSTATUS CNvHWEncoder::NvEncDestroyInputBuffer(NV_ENC_INPUT_PTR surface) {
    // Null counts as done even without a session, so cleanup can run over buffers that were never
    // made.
    if (!surface) return NV_ENC_SUCCESS;
    if (!m_hEncoder) return NV_ENC_ERR_INVALID_CALL;
    return m_pFunctionList->nvEncDestroyInputBuffer(m_hEncoder, surface);
}

NVENCSTATUS CNvHWEncoder::NvEncCreateBitstreamBuffer(uint32_t size, NV_ENC_OUTPUT_PTR* buffer) {
    if (!m_hEncoder) return NV_ENC_ERR_INVALID_CALL;
    NV_ENC_CREATE_BITSTREAM_BUFFER params;
    memset(&params, 0, sizeof(params));
    params.version = NV_ENC_CREATE_BITSTREAM_BUFFER_VER;
    params.size = size;
    params.memoryHeap = NV_ENC_MEMORY_HEAP_SYSMEM_CACHED;
    const NVENCSTATUS status = m_pFunctionList->nvEncCreateBitstreamBuffer(m_hEncoder, &params);
    *buffer = params.bitstreamBuffer;
    return status;
}

NVENCSTATUS CNvHWEncoder::NvEncDestroyBitstreamBuffer(NV_ENC_OUTPUT_PTR buffer) {
    if (!buffer) return NV_ENC_SUCCESS;
    if (!m_hEncoder) return NV_ENC_ERR_INVALID_CALL;
    return m_pFunctionList->nvEncDestroyBitstreamBuffer(m_hEncoder, buffer);
}

// The pitch may be larger than the width, so rows must be copied one by one at that step. Unlock
// the surface before submitting it.
NVENCSTATUS CNvHWEncoder::NvEncLockInputBuffer(NV_ENC_INPUT_PTR surface, void** data, uint32_t* pitch) {
    if (!m_hEncoder) return NV_ENC_ERR_INVALID_CALL;
    NV_ENC_LOCK_INPUT_BUFFER params;
    memset(&params, 0, sizeof(params));
    params.version = NV_ENC_LOCK_INPUT_BUFFER_VER;
    params.inputBuffer = surface;
    const NVENCSTATUS status = m_pFunctionList->nvEncLockInputBuffer(m_hEncoder, &params);
    *data = params.bufferDataPtr;
    *pitch = params.pitch;
    return status;
}

NVENCSTATUS CNvHWEncoder::NvEncUnlockInputBuffer(NV_ENC_INPUT_PTR surface) {
    if (!m_hEncoder) return NV_ENC_ERR_INVALID_CALL;
    return m_pFunctionList->nvEncUnlockInputBuffer(m_hEncoder, surface);
}

NVENCSTATUS CNvHWEncoder::NvEncGetSequenceParams(NV_ENC_SEQUENCE_PARAM_PAYLOAD* payload) {
    if (!m_hEncoder) return NV_ENC_ERR_INVALID_CALL;
    return m_pFunctionList->nvEncGetSequenceParams(m_hEncoder, payload);
}

// Creates an auto-reset, unsignalled event and registers it for completion. The handle belongs to
// the caller; NvEncUnregisterAsyncEvent does not close it.
NVENCSTATUS CNvHWEncoder::NvEncRegisterAsyncEvent(HANDLE* event) {
    *event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!*event) return NV_ENC_ERR_OUT_OF_MEMORY;
    if (!m_hEncoder) return NV_ENC_ERR_INVALID_CALL;
    NV_ENC_EVENT_PARAMS params;
    memset(&params, 0, sizeof(params));
    params.version = NV_ENC_EVENT_PARAMS_VER;
    params.completionEvent = *event;
    return m_pFunctionList->nvEncRegisterAsyncEvent(m_hEncoder, &params);
}

// For teardown: the driver's own status is dropped and the result is always success.
NVENCSTATUS CNvHWEncoder::NvEncUnregisterAsyncEvent(HANDLE event) {
    if (!event || !m_hEncoder) return NV_ENC_SUCCESS;
    NV_ENC_EVENT_PARAMS params;
    memset(&params, 0, sizeof(params));
    params.version = NV_ENC_EVENT_PARAMS_VER;
    params.completionEvent = event;
    m_pFunctionList->nvEncUnregisterAsyncEvent(m_hEncoder, &params);
    return NV_ENC_SUCCESS;
}

// The handle is cleared even if the driver reports an error, so a second call does nothing.
// Buffers have to be destroyed before this, as their destroy calls need the session.
NVENCSTATUS CNvHWEncoder::NvEncDestroyEncoder() {
    if (!m_hEncoder) return NV_ENC_SUCCESS;
    // The session goes too, also when its encoder never initialised: a
    // session is never left behind.
    const NVENCSTATUS status = m_pFunctionList->nvEncDestroyEncoder(m_hEncoder);
    m_hEncoder = nullptr;
    m_bEncoderInitialized = 0;
    return status;
}

// Submits the record's surface and names the bitstream buffer and event that will receive the
// result. A null command means no forced IDR.
NVENCSTATUS CNvHWEncoder::EncodeFrame(EncodeIoBuffer* record, const EncodeFrameCommand* command, uint32_t width,
                                      uint32_t height, int32_t pictureStructure) {
    if (!m_hEncoder) return NV_ENC_ERR_INVALID_CALL;
    NV_ENC_PIC_PARAMS params;
    memset(&params, 0, sizeof(params));
    params.version = NV_ENC_PIC_PARAMS_VER;
    params.inputWidth = width;
    params.inputHeight = height;
    params.inputTimeStamp = m_nEncodeIndex;
    params.inputBuffer = record->input.inputSurface;
    params.outputBitstream = record->output.bitstreamBuffer;
    params.completionEvent = record->output.hOutputEvent;
    params.bufferFmt = record->input.bufferFormat;
    params.pictureStruct = static_cast<NV_ENC_PIC_STRUCT>(pictureStructure);
    if (command && command->forceIdr) params.encodePicFlags = NV_ENC_PIC_FLAG_FORCEIDR;
    const NVENCSTATUS status = m_pFunctionList->nvEncEncodePicture(m_hEncoder, &params);
    // NEED_MORE_INPUT means the picture was accepted but its output is held back, as happens with
    // B-frames, so it counts as success. Only accepted pictures advance the index used as time
    // stamp.
    if (status != NV_ENC_SUCCESS && status != NV_ENC_ERR_NEED_MORE_INPUT) return status;
    ++m_nEncodeIndex;
    return NV_ENC_SUCCESS;
}

// Sends an end-of-stream marker with no picture, which makes the encoder finish what it still
// holds; the event is signalled on completion.
NVENCSTATUS CNvHWEncoder::FlushEncoder(HANDLE event) {
    if (!m_hEncoder) return NV_ENC_ERR_INVALID_CALL;
    NV_ENC_PIC_PARAMS params;
    memset(&params, 0, sizeof(params));
    params.version = NV_ENC_PIC_PARAMS_VER;
    params.encodePicFlags = NV_ENC_PIC_FLAG_EOS;
    params.completionEvent = event;
    return m_pFunctionList->nvEncEncodePicture(m_hEncoder, &params);
}

NVENCSTATUS CNvHWEncoder::ProcessOutput(const EncodeIoBuffer* record, HANDLE stopEvent) {
    if (!record->output.bitstreamBuffer) return NV_ENC_ERR_INVALID_PARAM;
    if (record->output.waitForEvent) {
        if (!record->output.hOutputEvent) return NV_ENC_ERR_INVALID_PARAM;
        // The stop event is first because the wait reports the lowest signalled index: when both
        // are set, stopping wins.
        const HANDLE handles[2] = {stopEvent, record->output.hOutputEvent};
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) return NV_ENC_ERR_GENERIC;
    }
    // Read after the wait, so the engine has to set the flag before it signals the event of a
    // picture it never submitted.
    if (record->output.abandoned) return NV_ENC_SUCCESS;
    if (!m_hEncoder) return NV_ENC_ERR_INVALID_CALL;
    NV_ENC_LOCK_BITSTREAM lock;
    memset(&lock, 0, sizeof(lock));
    lock.version = NV_ENC_LOCK_BITSTREAM_VER;
    // The lock itself blocks until the bitstream is ready, which covers records that have
    // waitForEvent off.
    lock.doNotWait = 0;
    lock.outputBitstream = record->output.bitstreamBuffer;
    NVENCSTATUS status = m_pFunctionList->nvEncLockBitstream(m_hEncoder, &lock);
    if (status != NV_ENC_SUCCESS) {
        fprintf(stderr, "%s line %d: lock bitstream function failed \n", __FILE__, __LINE__);
        return status;
    }
    // The bytes are valid only until the unlock below, so the callback must copy whatever it wants
    // to keep.
    const NVENCSTATUS callbackStatus = m_pfnOutput ? m_pfnOutput(static_cast<BYTE*>(lock.bitstreamBufferPtr),
                                                                 lock.bitstreamSizeInBytes, lock.pictureType,
                                                                 m_pOutputContext)
                                                   : NV_ENC_SUCCESS;
    status = m_pFunctionList->nvEncUnlockBitstream(m_hEncoder, record->output.bitstreamBuffer);
    // The buffer is unlocked even when the callback fails, and the callback's error takes
    // precedence over the unlock's.
    return callbackStatus != NV_ENC_SUCCESS ? callbackStatus : status;
}
