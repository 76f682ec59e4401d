/*
 * Lays down the binary contract between the engine and the encoder library: records passed by
 * pointer, the values stored in them and a table of function pointers. The caller stamps a
 * function list with its version, has NvEncodeAPICreateInstance fill it and works through its
 * entries from then on. Opening a session yields the encoder handle that the other entries take
 * first. A session then fetches a preset configuration, initializes the encoder and creates
 * buffers; each picture is written to a locked input buffer, encoded, and read back from a locked
 * bitstream buffer.
 */
#pragma once
// Our declarations of the NVENC API 5.0 records, constants, GUIDs and the
// function list that the NVENC engine uses (nvEncodeAPI.dll, reached through
// its one export NvEncodeAPICreateInstance).
//
// The version words, the size of the function list and the values named
// here are what the engine passes. The layouts beyond the fields named, the
// order of the entries in the function list and the calling convention are
// ours, shared with the test double; agreement with a real NVENC library is
// not checked here.

#include <windows.h>

#include <cstdint>

#define NVENCAPI __stdcall

typedef int NVENCSTATUS;
const NVENCSTATUS NV_ENC_SUCCESS = 0;
const NVENCSTATUS NV_ENC_ERR_NO_ENCODE_DEVICE = 1;
const NVENCSTATUS NV_ENC_ERR_INVALID_ENCODERDEVICE = 3;
const NVENCSTATUS NV_ENC_ERR_INVALID_PTR = 6;
const NVENCSTATUS NV_ENC_ERR_INVALID_PARAM = 8;
const NVENCSTATUS NV_ENC_ERR_INVALID_CALL = 9;
const NVENCSTATUS NV_ENC_ERR_OUT_OF_MEMORY = 10;
// Not a failure of the session: the picture was accepted, but its output waits for later pictures,
// as happens when B pictures are reordered. Its bitstream buffer must not be read yet.
const NVENCSTATUS NV_ENC_ERR_NEED_MORE_INPUT = 17;
const NVENCSTATUS NV_ENC_ERR_GENERIC = 20;

// Structure versions of API 5.0.
const uint32_t NV_ENCODE_API_FUNCTION_LIST_VER = 0x50020500;
// Each of these words belongs in the version field of the record it is named after, and must be
// stored before the call, also for records that the library fills in.
const uint32_t NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER = 0x50010508;
const uint32_t NV_ENC_CREATE_INPUT_BUFFER_VER = 0x50010200;
const uint32_t NV_ENC_CREATE_BITSTREAM_BUFFER_VER = 0x50010200;
const uint32_t NV_ENC_LOCK_INPUT_BUFFER_VER = 0x50010500;
const uint32_t NV_ENC_LOCK_BITSTREAM_VER = 0x50010500;
const uint32_t NV_ENC_EVENT_PARAMS_VER = 0x50010500;
const uint32_t NV_ENC_SEQUENCE_PARAM_PAYLOAD_VER = 0x50010500;
const uint32_t NV_ENC_PRESET_CONFIG_VER = 0xD0041100;
const uint32_t NV_ENC_CONFIG_VER = 0xD0050C00;
const uint32_t NV_ENC_INITIALIZE_PARAMS_VER = 0xD0050600;
const uint32_t NV_ENC_PIC_PARAMS_VER = 0xD0040B00;
// Goes into apiVersion when a session is opened, not into a record's version field.
const uint32_t NVENCAPI_VERSION = 80;  // the session's API version
const size_t kNvEncodeFunctionListSize = 1280;

enum NV_ENC_DEVICE_TYPE { NV_ENC_DEVICE_TYPE_CUDA = 1 };
enum NV_ENC_MEMORY_HEAP { NV_ENC_MEMORY_HEAP_SYSMEM_CACHED = 2 };
enum NV_ENC_BUFFER_FORMAT { NV_ENC_BUFFER_FORMAT_UNDEFINED = 0, NV_ENC_BUFFER_FORMAT_NV12_PL = 1 };
enum NV_ENC_PARAMS_RC_MODE { NV_ENC_PARAMS_RC_CONSTQP = 0, NV_ENC_PARAMS_RC_CBR = 2 };
// Chosen once for the session in NV_ENC_CONFIG; NV_ENC_PIC_STRUCT describes each single picture
// and has to agree with it.
enum NV_ENC_PARAMS_FRAME_FIELD_MODE {
    NV_ENC_PARAMS_FRAME_FIELD_MODE_FRAME = 1,
    NV_ENC_PARAMS_FRAME_FIELD_MODE_FIELD = 2,
};
enum NV_ENC_MV_PRECISION { NV_ENC_MV_PRECISION_QUARTER_PEL = 3 };
enum NV_ENC_H264_ENTROPY_CODING_MODE { NV_ENC_H264_ENTROPY_CODING_MODE_CAVLC = 2 };
enum NV_ENC_PIC_STRUCT { NV_ENC_PIC_STRUCT_FRAME = 1, NV_ENC_PIC_STRUCT_FIELD_TOP_BOTTOM = 2 };
// Bits that combine in encodePicFlags: forcing an IDR picture and ending the stream together would
// be 2 | 8 = 10.
enum NV_ENC_PIC_FLAGS { NV_ENC_PIC_FLAG_FORCEIDR = 2, NV_ENC_PIC_FLAG_EOS = 8 };
// Picture types of a locked bitstream; only IDR is told apart by the engine.
enum NV_ENC_PIC_TYPE { NV_ENC_PIC_TYPE_P = 0, NV_ENC_PIC_TYPE_B = 1, NV_ENC_PIC_TYPE_I = 2, NV_ENC_PIC_TYPE_IDR = 3 };
// One slice per macroblock row: slice mode 2 with slice mode data 1.
const uint32_t kNvEncSliceModeMbRows = 2;

// Buffer handles, not addresses of pixels or stream bytes. Memory the CPU can touch comes from the
// lock calls.
typedef void* NV_ENC_INPUT_PTR;
typedef void* NV_ENC_OUTPUT_PTR;

// {6BC82762-4E63-4CA4-AA85-1E50F321F6BF}
constexpr GUID NV_ENC_CODEC_H264_GUID = {0x6BC82762, 0x4E63, 0x4CA4, {0xAA, 0x85, 0x1E, 0x50, 0xF3, 0x21, 0xF6, 0xBF}};
// {B2DFB705-4EBD-4C49-9B5F-24A777D3E587}
constexpr GUID NV_ENC_PRESET_DEFAULT_GUID = {0xB2DFB705, 0x4EBD, 0x4C49, {0x9B, 0x5F, 0x24, 0xA7, 0x77, 0xD3, 0xE5, 0x87}};
// {0727BCAA-78C4-4C83-8C2F-EF3DFF267C6A}
constexpr GUID NV_ENC_H264_PROFILE_BASELINE_GUID = {
    0x0727BCAA, 0x78C4, 0x4C83, {0x8C, 0x2F, 0xEF, 0x3D, 0xFF, 0x26, 0x7C, 0x6A}};
// {60B5C1D4-67FE-4790-94D5-C4726D7B6E6D}
constexpr GUID NV_ENC_H264_PROFILE_MAIN_GUID = {0x60B5C1D4, 0x67FE, 0x4790, {0x94, 0xD5, 0xC4, 0x72, 0x6D, 0x7B, 0x6E, 0x6D}};
// {E7CBC309-4F7A-4B89-AF2A-D537C92BE310}
constexpr GUID NV_ENC_H264_PROFILE_HIGH_GUID = {0xE7CBC309, 0x4F7A, 0x4B89, {0xAF, 0x2A, 0xD5, 0x37, 0xC9, 0x2B, 0xE3, 0x10}};

struct NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS {
    uint32_t version;
    NV_ENC_DEVICE_TYPE deviceType;
    // For NV_ENC_DEVICE_TYPE_CUDA this is the CUcontext, which must outlive the session.
    void* device;
    void* reserved;
    uint32_t apiVersion;
};

struct NV_ENC_CREATE_INPUT_BUFFER {
    uint32_t version;
    uint32_t width;
    uint32_t height;
    NV_ENC_MEMORY_HEAP memoryHeap;
    NV_ENC_BUFFER_FORMAT bufferFmt;
    NV_ENC_INPUT_PTR inputBuffer;  // out
};

struct NV_ENC_CREATE_BITSTREAM_BUFFER {
    uint32_t version;
    uint32_t size;
    NV_ENC_MEMORY_HEAP memoryHeap;
    NV_ENC_OUTPUT_PTR bitstreamBuffer;  // out
};

// The caller sets inputBuffer and gets the address and pitch back. Rows start pitch bytes apart,
// which may be more than the picture width, so copy row by row; the address is valid until
// nvEncUnlockInputBuffer.
struct NV_ENC_LOCK_INPUT_BUFFER {
    uint32_t version;
    NV_ENC_INPUT_PTR inputBuffer;
    void* bufferDataPtr;  // out
    uint32_t pitch;       // out, bytes
};

struct NV_ENC_LOCK_BITSTREAM {
    uint32_t version;
    // Nonzero makes the lock return at once instead of blocking until the output is ready.
    uint32_t doNotWait;
    NV_ENC_OUTPUT_PTR outputBitstream;
    // Valid until nvEncUnlockBitstream, so the bytes must be copied or consumed before that call.
    void* bitstreamBufferPtr;       // out
    uint32_t bitstreamSizeInBytes;  // out
    NV_ENC_PIC_TYPE pictureType;    // out
    uint64_t outputTimeStamp;       // out: the picture's input time stamp
};

// The same record registers and unregisters an event. An event has to be registered before a
// picture names it as completionEvent.
struct NV_ENC_EVENT_PARAMS {
    uint32_t version;
    HANDLE completionEvent;
};

struct NV_ENC_SEQUENCE_PARAM_PAYLOAD {
    uint32_t version;
    uint32_t inBufferSize;
    uint32_t spsId;
    uint32_t ppsId;
    void* spsppsBuffer;
    // Points to a caller's variable that receives the number of bytes written to spsppsBuffer;
    // inBufferSize is that buffer's capacity.
    uint32_t* outSPSPPSPayloadSize;
};

struct NV_ENC_QP {
    uint32_t qpInterP;
    uint32_t qpInterB;
    uint32_t qpIntra;
};

// The mode decides which fields count: constQP for NV_ENC_PARAMS_RC_CONSTQP, the bit rates and VBV
// values for NV_ENC_PARAMS_RC_CBR.
struct NV_ENC_RC_PARAMS {
    NV_ENC_PARAMS_RC_MODE rateControlMode;
    NV_ENC_QP constQP;
    uint32_t averageBitRate;
    uint32_t maxBitRate;
    // In bits, not bytes: 4000000 at an average of 4000000 bits per second holds one second of
    // stream.
    uint32_t vbvBufferSize;
    uint32_t vbvInitialDelay;
};

struct NV_ENC_CONFIG_H264 {
    uint32_t outputAUD;
    uint32_t repeatSPSPPS;
    uint32_t idrPeriod;
    uint32_t sliceMode;
    uint32_t sliceModeData;
    uint32_t entropyCodingMode;  // 0: the preset's, else NV_ENC_H264_ENTROPY_CODING_MODE
    uint32_t chromaFormatIDC;
};

struct NV_ENC_CONFIG {
    uint32_t version;
    GUID profileGUID;
    uint32_t gopLength;
    // Distance from one P picture to the next: 1 gives IPPP without B pictures, 3 gives IBBP.
    int32_t frameIntervalP;
    NV_ENC_PARAMS_FRAME_FIELD_MODE frameFieldMode;
    NV_ENC_MV_PRECISION mvPrecision;
    NV_ENC_RC_PARAMS rcParams;
    NV_ENC_CONFIG_H264 h264Config;
};

struct NV_ENC_PRESET_CONFIG {
    uint32_t version;
    // Carries a version word of its own, so both version and presetCfg.version must be set before
    // nvEncGetEncodePresetConfig.
    NV_ENC_CONFIG presetCfg;
};

struct NV_ENC_INITIALIZE_PARAMS {
    uint32_t version;
    GUID encodeGUID;
    GUID presetGUID;
    uint32_t encodeWidth;
    uint32_t encodeHeight;
    // Display aspect ratio, not pixel shape: a 720x576 picture shown as widescreen has 16 and 9
    // here.
    uint32_t darWidth;
    uint32_t darHeight;
    // Rate as a fraction, so 30000 over 1001 expresses 29.97 pictures per second exactly.
    uint32_t frameRateNum;
    uint32_t frameRateDen;
    // Nonzero selects completion by event, which needs registered events in the picture records.
    uint32_t enableEncodeAsync;
    uint32_t enablePTD;
    uint32_t reportSliceOffsets;
    uint32_t enableSubFrameWrite;
    // Refers to the caller's record, which must stay alive during nvEncInitializeEncoder.
    NV_ENC_CONFIG* encodeConfig;
    uint32_t maxEncodeWidth;
    uint32_t maxEncodeHeight;
};

struct NV_ENC_PIC_PARAMS {
    uint32_t version;
    uint32_t inputWidth;
    uint32_t inputHeight;
    uint32_t encodePicFlags;
    // Comes back as outputTimeStamp of the locked bitstream, which lets output be matched to its
    // input after reordering.
    uint64_t inputTimeStamp;
    NV_ENC_INPUT_PTR inputBuffer;
    NV_ENC_OUTPUT_PTR outputBitstream;
    HANDLE completionEvent;
    NV_ENC_BUFFER_FORMAT bufferFmt;
    NV_ENC_PIC_STRUCT pictureStruct;
};

// The function list that NvEncodeAPICreateInstance fills: 1280 bytes in all.
struct NV_ENCODE_API_FUNCTION_LIST {
    uint32_t version;
    uint32_t reserved;
    NVENCSTATUS(NVENCAPI* nvEncOpenEncodeSessionEx)(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS* params, void** encoder);
    // Ask for the count first, size the array from it, then fetch the GUIDs; the input formats
    // work the same way.
    NVENCSTATUS(NVENCAPI* nvEncGetEncodeGUIDCount)(void* encoder, uint32_t* count);
    NVENCSTATUS(NVENCAPI* nvEncGetEncodeGUIDs)(void* encoder, GUID* guids, uint32_t arraySize, uint32_t* count);
    NVENCSTATUS(NVENCAPI* nvEncGetInputFormatCount)(void* encoder, GUID encodeGUID, uint32_t* count);
    NVENCSTATUS(NVENCAPI* nvEncGetInputFormats)(void* encoder, GUID encodeGUID, NV_ENC_BUFFER_FORMAT* formats,
                                                uint32_t arraySize, uint32_t* count);
    NVENCSTATUS(NVENCAPI* nvEncGetEncodePresetConfig)(void* encoder, GUID encodeGUID, GUID presetGUID,
                                                      NV_ENC_PRESET_CONFIG* config);
    NVENCSTATUS(NVENCAPI* nvEncInitializeEncoder)(void* encoder, NV_ENC_INITIALIZE_PARAMS* params);
    NVENCSTATUS(NVENCAPI* nvEncCreateInputBuffer)(void* encoder, NV_ENC_CREATE_INPUT_BUFFER* params);
    NVENCSTATUS(NVENCAPI* nvEncDestroyInputBuffer)(void* encoder, NV_ENC_INPUT_PTR buffer);
    NVENCSTATUS(NVENCAPI* nvEncCreateBitstreamBuffer)(void* encoder, NV_ENC_CREATE_BITSTREAM_BUFFER* params);
    NVENCSTATUS(NVENCAPI* nvEncDestroyBitstreamBuffer)(void* encoder, NV_ENC_OUTPUT_PTR buffer);
    NVENCSTATUS(NVENCAPI* nvEncEncodePicture)(void* encoder, NV_ENC_PIC_PARAMS* params);
    NVENCSTATUS(NVENCAPI* nvEncLockBitstream)(void* encoder, NV_ENC_LOCK_BITSTREAM* params);
    NVENCSTATUS(NVENCAPI* nvEncUnlockBitstream)(void* encoder, NV_ENC_OUTPUT_PTR buffer);
    NVENCSTATUS(NVENCAPI* nvEncLockInputBuffer)(void* encoder, NV_ENC_LOCK_INPUT_BUFFER* params);
    NVENCSTATUS(NVENCAPI* nvEncUnlockInputBuffer)(void* encoder, NV_ENC_INPUT_PTR buffer);
    NVENCSTATUS(NVENCAPI* nvEncGetSequenceParams)(void* encoder, NV_ENC_SEQUENCE_PARAM_PAYLOAD* payload);
    NVENCSTATUS(NVENCAPI* nvEncRegisterAsyncEvent)(void* encoder, NV_ENC_EVENT_PARAMS* params);
    NVENCSTATUS(NVENCAPI* nvEncUnregisterAsyncEvent)(void* encoder, NV_ENC_EVENT_PARAMS* params);
    // Comes last: buffers and events are released through the same handle, so they must go first.
    NVENCSTATUS(NVENCAPI* nvEncDestroyEncoder)(void* encoder);
    // Pads the list behind two 32-bit words and 20 pointers. With 4-byte pointers that is 1272 / 4
    // - 20 = 298 slots, with 8-byte ones 1272 / 8 - 20 = 139. A new entry above must raise the 20,
    // or the assertion below fails.
    void* reserved2[(kNvEncodeFunctionListSize - 2 * sizeof(uint32_t)) / sizeof(void*) - 20];
};
static_assert(sizeof(NV_ENCODE_API_FUNCTION_LIST) == kNvEncodeFunctionListSize, "the function list is 1280 bytes");

typedef NVENCSTATUS(NVENCAPI* NvEncodeAPICreateInstanceFunction)(NV_ENCODE_API_FUNCTION_LIST* functionList);
