#pragma once
// Our declarations of the NVAPI types, records and values that the GPU
// inventory uses (nvapi.dll).
//
// The records hold the fields the inventory reads; their layouts, the
// version words and the binding by export name are ours, shared with the
// test doubles; agreement with a real NVAPI library is not checked here.

#include <windows.h>

#include <cstdint>

#include "LazyLibrary.h"

#define NVAPI_CALL __cdecl

typedef int NvAPI_Status;
typedef uint32_t NvU32;
typedef struct NvPhysicalGpu_st* NvPhysicalGpuHandle;

const NvAPI_Status NVAPI_OK = 0;
const NvAPI_Status NVAPI_ERROR = -1;
const NvAPI_Status kNvApiModuleNotFound = static_cast<NvAPI_Status>(kLazyModuleNotFound);
const NvAPI_Status kNvApiEntryNotFound = static_cast<NvAPI_Status>(kLazyEntryNotFound);

const int NVAPI_MAX_PHYSICAL_GPUS = 64;
const int NVAPI_SHORT_STRING_MAX = 64;
typedef char NvAPI_ShortString[NVAPI_SHORT_STRING_MAX];

// A record's version word: its size and its revision.
#define NVAPI_RECORD_VERSION(type, revision) (static_cast<NvU32>(sizeof(type)) | (static_cast<NvU32>(revision) << 16))

// The processor clock's domain in a P-state clock entry.
const NvU32 NVAPI_CLOCK_DOMAIN_PROCESSOR = 7;
const int NVAPI_MAX_PSTATES = 16;
const int NVAPI_MAX_PSTATE_CLOCKS = 8;

struct NvPstateClockEntry {
    NvU32 domainId;
    NvU32 frequencyKHz;
};

struct NvPstateEntry {
    NvU32 pstateId;
    NvPstateClockEntry clocks[NVAPI_MAX_PSTATE_CLOCKS];
};

// Revision 2.
struct NvGpuPstates20Info {
    NvU32 version;
    NvU32 pstateCount;
    NvU32 clockCount;  // entries per P-state
    NvPstateEntry pstates[NVAPI_MAX_PSTATES];
};
const NvU32 NV_GPU_PSTATES20_INFO_VER = NVAPI_RECORD_VERSION(NvGpuPstates20Info, 2);

const NvU32 NVAPI_THERMAL_TARGET_GPU = 1;
const int NVAPI_MAX_THERMAL_SENSORS = 3;

struct NvThermalSensor {
    NvU32 controller;
    int32_t defaultMinTemp;
    int32_t defaultMaxTemp;
    int32_t currentTemp;
    NvU32 target;
};

// Revision 2.
struct NvGpuThermalSettings {
    NvU32 version;
    NvU32 count;
    NvThermalSensor sensor[NVAPI_MAX_THERMAL_SENSORS];
};
const NvU32 NV_GPU_THERMAL_SETTINGS_VER = NVAPI_RECORD_VERSION(NvGpuThermalSettings, 2);

const int NVAPI_MAX_UTILIZATION_DOMAINS = 8;

struct NvUtilizationDomain {
    NvU32 isPresent;
    NvU32 percentage;
};

// Revision 1. Domain 0 is the graphics engine.
struct NvGpuDynamicPstatesInfoEx {
    NvU32 version;
    NvU32 flags;
    NvUtilizationDomain utilization[NVAPI_MAX_UTILIZATION_DOMAINS];
};
const NvU32 NV_GPU_DYNAMIC_PSTATES_INFO_EX_VER = NVAPI_RECORD_VERSION(NvGpuDynamicPstatesInfoEx, 1);
