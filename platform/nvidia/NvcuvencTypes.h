#pragma once
// Our declarations of the types and values of the older CUDA H.264 encoder
// library (nvcuvenc.dll): its parameter ids, surface formats, the frame
// record handed with each picture, the callback record and the GPU-attribute
// record.
//
// The values named here are what the NVCUVENC engine passes. The calling
// convention, the record and member names and the end-frame record are ours,
// shared with the test double; agreement with a real library is not checked
// here.

#include <windows.h>

#include <cstdint>

#define NVCUVENCAPI __stdcall

typedef void* NVEncoder;

// The codec of NVSetCodec.
const DWORD NV_CODEC_TYPE_H264 = 4;

// Parameter ids of NVSetParamValue and NVGetParamValue.
enum NvcuvencParameterId : DWORD {
    NVVE_OUT_SIZE = 1,
    NVVE_ASPECT_RATIO = 2,
    NVVE_FIELD_ENC_MODE = 3,
    NVVE_P_INTERVAL = 4,
    NVVE_IDR_PERIOD = 5,
    NVVE_DYNAMIC_GOP = 6,
    NVVE_RC_TYPE = 7,
    NVVE_AVG_BITRATE = 8,
    NVVE_PEAK_BITRATE = 9,
    NVVE_QP_LEVEL_INTRA = 10,
    NVVE_QP_LEVEL_INTER_P = 11,
    NVVE_QP_LEVEL_INTER_B = 12,
    NVVE_FRAME_RATE = 13,
    NVVE_DEBLOCK_MODE = 14,
    NVVE_PROFILE_LEVEL = 15,
    NVVE_FORCE_INTRA = 16,
    NVVE_FORCE_IDR = 17,
    NVVE_CLEAR_STAT = 18,
    NVVE_SET_DEINTERLACE = 19,
    NVVE_PRESETS = 20,
    NVVE_IN_SIZE = 21,
    NVVE_STAT_NUM_CODED_FRAMES = 22,
    NVVE_STAT_NUM_RECEIVED_FRAMES = 23,
    NVVE_STAT_BITRATE = 24,
    NVVE_STAT_NUM_BITS_GENERATED = 25,
    NVVE_GET_PTS_DIFF_TIME = 26,
    NVVE_GET_PTS_BASE_TIME = 27,
    NVVE_GET_PTS_CODED_TIME = 28,
    NVVE_GET_PTS_RECEIVED_TIME = 29,
    NVVE_STAT_ELAPSED_TIME = 30,
    NVVE_STAT_QBUF_FULLNESS = 31,
    NVVE_STAT_PERF_FPS = 32,
    NVVE_STAT_PERF_AVG_TIME = 33,
    NVVE_DISABLE_CABAC = 34,
    NVVE_CONFIGURE_NALU_FRAMING_TYPE = 35,
    NVVE_DISABLE_SPS_PPS = 36,
    NVVE_SLICE_COUNT = 37,
    NVVE_GPU_OFFLOAD_LEVEL = 38,
    NVVE_GPU_OFFLOAD_LEVEL_MAX = 39,
    NVVE_MULTI_GPU = 40,
    NVVE_GET_GPU_COUNT = 41,
    NVVE_GET_GPU_ATTRIBUTES = 42,
    NVVE_FORCE_GPU_SELECTION = 43,
    NVVE_DEVICE_MEMORY_INPUT = 44,
    NVVE_DEVICE_CTX_LOCK = 45,
    NVVE_LOW_LATENCY = 46,
};

// Input surface formats of the frame record.
enum NvcuvencSurfaceFormat : int32_t {
    NVCUVENC_SURFACE_UYVY = 0,
    NVCUVENC_SURFACE_YUY2 = 1,
    NVCUVENC_SURFACE_YV12 = 2,
    NVCUVENC_SURFACE_NV12 = 3,
    NVCUVENC_SURFACE_IYUV = 4,  // I420 and IYUV
};

// Picture structures of the frame record.
const int32_t NVCUVENC_PICTURE_TOP_FIELD = 1;
const int32_t NVCUVENC_PICTURE_BOTTOM_FIELD = 2;
const int32_t NVCUVENC_PICTURE_FRAME = 3;

// NAL framing types of NVVE_CONFIGURE_NALU_FRAMING_TYPE.
const int32_t NVCUVENC_FRAMING_START_CODES = 0;
const int32_t NVCUVENC_FRAMING_LENGTH_PREFIX = 4;  // 4-byte big-endian lengths

// Maximum offload levels of the GPU attributes.
const int32_t NVCUVENC_OFFLOAD_CPU_PEL = -1;
const int32_t NVCUVENC_OFFLOAD_ME_INTRA = 8;
const int32_t NVCUVENC_OFFLOAD_FULL = 16;

// The picture type of a begin-frame call that marks a sync point.
const int32_t NVCUVENC_PICTURE_TYPE_SYNC = 1;

// The ten 32-bit words handed to NVEncodeFrame with each picture.
struct NvcuvencFrameParams {
    int32_t width;
    int32_t height;
    int32_t pitch;
    int32_t surfaceFormat;
    int32_t pictureStructure;
    int32_t topFieldFirst;
    int32_t repeatFirstField;
    int32_t progressiveFrame;
    int32_t lastFrame;
    unsigned char* picture;
};
static_assert(sizeof(NvcuvencFrameParams) == 40, "ten 32-bit words");

struct NvcuvencBeginFrameInfo {
    int32_t frameNumber;
    int32_t pictureType;
};

// Opaque to the engine; what the double passes.
struct NvcuvencEndFrameInfo {
    int32_t frameNumber;
    int32_t pictureType;
};

typedef unsigned char*(NVCUVENCAPI* NvcuvencAcquireBitstream)(int* bufferSize, void* context);
typedef void(NVCUVENCAPI* NvcuvencReleaseBitstream)(int bytes, unsigned char* buffer, void* context);
typedef void(NVCUVENCAPI* NvcuvencBeginFrame)(const NvcuvencBeginFrameInfo* info, void* context);
typedef void(NVCUVENCAPI* NvcuvencEndFrame)(const NvcuvencEndFrameInfo* info, void* context);

// Handed to NVRegisterCB by value.
struct NvcuvencCallbacks {
    NvcuvencAcquireBitstream acquireBitstream;
    NvcuvencReleaseBitstream releaseBitstream;
    NvcuvencBeginFrame beginFrame;
    NvcuvencEndFrame endFrame;
};

// What NVVE_GET_GPU_ATTRIBUTES fills for the ordinal given in it.
struct NvcuvencGpuAttributes {
    int32_t ordinal;
    char name[256];
    uint32_t totalMemoryBytes;
    int32_t major;
    int32_t minor;
    int32_t clockRateKHz;
    int32_t multiprocessors;
    int32_t maxOffloadLevel;
};
