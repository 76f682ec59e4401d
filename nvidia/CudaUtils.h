#pragma once
// The NVAPI half of the GPU inventory: the physical GPUs of the machine,
// what each one is, how busy and how hot it is, and which NVAPI GPU is the
// same board as a CUDA device.

#include <windows.h>

#include <cstdint>

#include "Buffer.h"

#include "nvidia/NvApiTypes.h"
#include "nvidia/NvcuvencTypes.h"

// One GPU's status as GetCUDADeviceSettings reports it.
struct GpuStatus {
    int32_t usagePercent;
    int32_t currentTemp;
    int32_t minTemp;
    int32_t maxTemp;
};

// What GetGpuInfo reads of one NVAPI GPU.
struct NvGpuInfo {
    char name[NVAPI_SHORT_STRING_MAX];
    uint32_t frameBufferKB;
    uint32_t processorClockMHz;  // kNoProcessorClock when the GPU reports none
    uint32_t coreCount;
};
const uint32_t kNoProcessorClock = 0xFFFFFFFF;

// Flags of GetThermalAndUsage.
const unsigned kGpuStatusUsage = 1;
const unsigned kGpuStatusTemperature = 2;

class CCUDAUtils {
public:
    // E_FAIL through phr when NVAPI cannot be initialised or enumerated; the
    // GPU count is then 0.
    explicit CCUDAUtils(HRESULT* phr);
    ~CCUDAUtils();
    CCUDAUtils(const CCUDAUtils&) = delete;
    CCUDAUtils& operator=(const CCUDAUtils&) = delete;

    NvAPI_Status GetGpuInfo(NvPhysicalGpuHandle gpu, NvGpuInfo* info);
    // TRUE when every reading asked for (kGpuStatus* flags) succeeded.
    BOOL GetThermalAndUsage(NvPhysicalGpuHandle gpu, unsigned flags, GpuStatus* status);
    // Binds the CUDA device to its NVAPI GPU on first use and reads its
    // status: S_OK, E_INVALIDARG (no such GPU) or E_FAIL.
    HRESULT GetDeviceThermalAndUsage(int ordinal, unsigned memoryKB, const char* name, int clockMHz, int smVersion,
                                     int multiprocessors, unsigned flags, GpuStatus* status);
    HRESULT GetDeviceThermalAndUsageFromAttributes(const NvcuvencGpuAttributes* attributes, unsigned flags,
                                                   GpuStatus* status);

    int NvApiGpuCount() const { return m_nGpuCount; }

protected:
    NvPhysicalGpuHandle m_gpuPool[NVAPI_MAX_PHYSICAL_GPUS] = {};
    int m_nGpuCount = 0;
    NvPhysicalGpuHandle m_boundGpus[NVAPI_MAX_PHYSICAL_GPUS] = {};

private:
    CRITICAL_SECTION m_bindingSection;  // the pool and the bindings are read and written on several threads
};

// Cores per multiprocessor of a compute capability given as major * 16 + minor.
int MapSMtoCores(int smVersion);
// Load factor 1..100 of a GPU load in percent: an idle board is strongly preferred.
int ScoreFromLoad(int usagePercent);
// cuDeviceTotalMem_v2, or 0xC06D007F (bytes 0) when the driver lacks it.
int SafeCuDeviceTotalMem(size_t* bytes, int ordinal);
// Reports a failed memory query of a device section: a driver that lacks the
// query adds the driver warning to the capability text (when given).
void ReportTotalMemoryResult(int memoryResult, int ordinal, int driverVersion, CBuffer* capsText);
const char* GetCudaErrorString(int result);
BOOL IsDllLoadable(const wchar_t* moduleName);
