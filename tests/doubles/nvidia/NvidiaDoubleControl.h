#pragma once
// The test-only control exports of the NVIDIA runtime doubles (nvcuda.dll,
// nvapi.dll and nvEncodeAPI.dll built from tests/doubles/nvidia). Tests reach
// them through GetProcAddress, never through an import library, so that a
// test can also run with a double missing. Production code never calls them.

#include <windows.h>

#include <cstdint>

#include "nvidia/NvEncodeApi.h"

extern "C" {

// ---- nvcuda.dll -----------------------------------------------------------

struct TestCudaDevice {
    char name[256];
    int major;  // compute capability
    int minor;
    int clockKHz;
    int multiprocessors;
    uint64_t totalMemoryBytes;
};

// No devices, the given driver version, no scripted failures, no contexts.
typedef void (*TestCuda_ResetFunction)(int driverVersion);
// Appends a device; returns its ordinal.
typedef int (*TestCuda_AddDeviceFunction)(const TestCudaDevice* device);
// From now on the named entry point returns result (for one device ordinal,
// or for every call with -1).
typedef void (*TestCuda_FailCallFunction)(const char* entryName, int ordinal, int result);
typedef int (*TestCuda_CallCountFunction)(const char* entryName);
// Whether a context made by cuCtxCreate_v2 is still alive, and on which device.
typedef int (*TestCuda_IsContextAliveFunction)(void* context);
typedef int (*TestCuda_ContextDeviceFunction)(void* context);
typedef int (*TestCuda_LiveContextCountFunction)();

// ---- nvapi.dll ------------------------------------------------------------

struct TestNvGpu {
    char name[64];
    uint32_t frameBufferKB;
    uint32_t processorClockMHz;  // 0: the P-state record holds no processor clock
    uint32_t coreCount;
    int currentTemp;
    int minTemp;
    int maxTemp;
    uint32_t usagePercent;
};

typedef void (*TestNvApi_ResetFunction)();
// Appends a GPU to the enumeration; returns its pool index.
typedef int (*TestNvApi_AddGpuFunction)(const TestNvGpu* gpu);
// The named entry point returns status for one GPU (pool index) or, with -1,
// for every call.
typedef void (*TestNvApi_FailCallFunction)(const char* entryName, int gpu, int status);
typedef int (*TestNvApi_CallCountFunction)(const char* entryName);
// Changes a GPU's load from now on.
typedef void (*TestNvApi_SetUsageFunction)(int gpu, uint32_t usagePercent);

// ---- nvEncodeAPI.dll ------------------------------------------------------

// One picture as the encoder saw it.
struct TestNvEncPicture {
    uint32_t inputWidth;
    uint32_t inputHeight;
    uint32_t encodePicFlags;
    uint32_t pictureStruct;
    uint64_t inputTimeStamp;
    int pictureType;  // NV_ENC_PIC_TYPE given to its bitstream
};

// Offers H.264, completes pictures as soon as they are coded, forgets the
// log, the violations and every scripted failure. Sessions still open are
// dropped.
typedef void (*TestNvEnc_ResetFunction)();
typedef void (*TestNvEnc_SetCodecsFunction)(const GUID* codecs, int count);
// The n-th call (1-based) of the named function list entry, or every call
// with 0, returns status without doing anything.
typedef void (*TestNvEnc_FailCallFunction)(const char* entryName, int nthCall, int status);
// While held, coded pictures wait for ReleaseCompletions before their
// bitstream is written and their completion event set.
typedef void (*TestNvEnc_HoldCompletionsFunction)(int hold);
// Completes up to count held pictures (-1 all) in order; returns how many.
typedef int (*TestNvEnc_ReleaseCompletionsFunction)(int count);
typedef int (*TestNvEnc_HeldCompletionsFunction)();
// The sequence parameters are padded with filler data to this many bytes
// (0: as coded).
typedef void (*TestNvEnc_SetSequenceHeaderSizeFunction)(int bytes);
// The last nvEncInitializeEncoder parameters and configuration; 0 when none.
typedef int (*TestNvEnc_GetInitializeParamsFunction)(NV_ENC_INITIALIZE_PARAMS* params, NV_ENC_CONFIG* config);
// Call log (one entry name per line) and rule violations (one per line);
// both return the number of lines and copy what fits, NUL-terminated.
typedef int (*TestNvEnc_GetLogFunction)(char* buffer, int size);
typedef int (*TestNvEnc_GetViolationsFunction)(char* buffer, int size);
// Pictures submitted since the reset, in submission order.
typedef int (*TestNvEnc_GetPicturesFunction)(TestNvEncPicture* pictures, int capacity);
// Open sessions, and buffers and events still registered.
typedef int (*TestNvEnc_OpenSessionsFunction)();
typedef int (*TestNvEnc_LiveObjectsFunction)();

}  // extern "C"
