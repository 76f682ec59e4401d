/*
 * Reads GPU temperature and load through NvAPI for devices that the rest of the engine knows by
 * CUDA ordinal, and holds small helpers for scoring, memory queries and error texts. The two
 * libraries number GPUs separately, so CCUDAUtils pairs them by comparing name, memory, clock and
 * core count. The constructor fills a pool of NvAPI handles; the first status request for an
 * ordinal moves the matching handle from the pool into m_boundGpus, and later requests reuse it.
 * Both arrays are guarded by m_bindingSection during that step.
 */
#include "CudaUtils.h"

#include <cstring>

#include "Buffer.h"
#include "Trace.h"
#include "nvidia/CudaDriverApi.h"
#include "nvidia/NvApi.h"

namespace {

// Where the driver warning sends the user.
const char kDisplayDriverAddress[] = "http://www.nvidia.com/drivers";

}  // namespace

CCUDAUtils::CCUDAUtils(HRESULT* phr) {
    // This comes before the first early return, because the destructor deletes the section even
    // when NvAPI failed to start.
    InitializeCriticalSection(&m_bindingSection);
    const NvAPI_Status status = NvAPI_Initialize();
    if (status != NVAPI_OK) {
        Trace("\nNvAPI_Initialize() failed = %d", status);
        // A failure is reported through *phr alone; on success *phr is left as the caller set it.
        if (phr) *phr = E_FAIL;
        return;
    }
    NvU32 count = 0;
    if (NvAPI_EnumPhysicalGPUs(m_gpuPool, &count) != NVAPI_OK) {
        m_nGpuCount = 0;
        if (phr) *phr = E_FAIL;
        return;
    }
    // The pool holds at most 64 handles, whatever the count says.
    m_nGpuCount = count > static_cast<NvU32>(NVAPI_MAX_PHYSICAL_GPUS) ? NVAPI_MAX_PHYSICAL_GPUS : static_cast<int>(count);
    memset(m_boundGpus, 0, sizeof(m_boundGpus));
}

CCUDAUtils::~CCUDAUtils() { DeleteCriticalSection(&m_bindingSection); }

// Collects the values that GetDeviceThermalAndUsage compares: name, memory in KB, processor clock
// in MHz and core count. The first failing query ends the work and its status is returned, so
// *info may be partly filled and counts just when the result is NVAPI_OK.
NvAPI_Status CCUDAUtils::GetGpuInfo(NvPhysicalGpuHandle gpu, NvGpuInfo* info) {
    NvAPI_Status status = NvAPI_GPU_GetFullName(gpu, info->name);
    if (status != NVAPI_OK) {
        Trace("\nNvAPI_GPU_GetFullName(0x%x) failed %d", static_cast<unsigned>(reinterpret_cast<uintptr_t>(gpu)), status);
        return status;
    }
    info->name[NVAPI_SHORT_STRING_MAX - 1] = 0;
    status = NvAPI_GPU_GetPhysicalFrameBufferSize(gpu, &info->frameBufferKB);
    if (status != NVAPI_OK) return status;

    NvGpuPstates20Info pstates;
    memset(&pstates, 0, sizeof(pstates));
    // NvAPI checks the version field to learn the structure's layout, so it must be set after the
    // memset and before the call.
    pstates.version = NV_GPU_PSTATES20_INFO_VER;
    status = NvAPI_GPU_GetPstates20(gpu, &pstates);
    if (status != NVAPI_OK) {
        Trace("\nNvAPI_GPU_GetPstates20(0x%x) failed %d", static_cast<unsigned>(reinterpret_cast<uintptr_t>(gpu)), status);
        return status;
    }
    // This value stays if no processor clock is listed in the first performance state.
    info->processorClockMHz = kNoProcessorClock;
    // The reported count is capped at the array size, so the loop cannot run past the entries.
    const NvU32 clocks = pstates.clockCount < static_cast<NvU32>(NVAPI_MAX_PSTATE_CLOCKS) ? pstates.clockCount
                                                                                          : NVAPI_MAX_PSTATE_CLOCKS;
    for (NvU32 i = 0; i < clocks; ++i) {
        const NvPstateClockEntry& clock = pstates.pstates[0].clocks[i];
        // NvAPI gives kHz and the division drops the remainder: 1006500 kHz becomes 1006 MHz. The
        // caller's clock is cut the same way, which lets the two be compared for equality.
        if (clock.domainId == NVAPI_CLOCK_DOMAIN_PROCESSOR) info->processorClockMHz = clock.frequencyKHz / 1000;
    }

    status = NvAPI_GPU_GetGpuCoreCount(gpu, &info->coreCount);
    if (status != NVAPI_OK)
        Trace("\nNvAPI_GPU_GetGpuCoreCount(0x%x) failed %d", static_cast<unsigned>(reinterpret_cast<uintptr_t>(gpu)), status);
    return status;
}

// Fills the parts of *status that the flags ask for and leaves the others untouched. Temperature
// is read first, and its failure returns before the load is queried.
BOOL CCUDAUtils::GetThermalAndUsage(NvPhysicalGpuHandle gpu, unsigned flags, GpuStatus* status) {
    if (flags & kGpuStatusTemperature) {
        NvGpuThermalSettings thermal;
        memset(&thermal, 0, sizeof(thermal));
        thermal.version = NV_GPU_THERMAL_SETTINGS_VER;
        const NvAPI_Status result = NvAPI_GPU_GetThermalSettings(gpu, 0, &thermal);
        if (result != NVAPI_OK) {
            Trace("\nNvAPI_GPU_GetThermalSettings(0x%x) failed %d", static_cast<unsigned>(reinterpret_cast<uintptr_t>(gpu)),
                  result);
            return FALSE;
        }
        // The three temperatures read 0 if no sensor is aimed at the GPU itself; otherwise the
        // first such sensor supplies them.
        status->currentTemp = status->minTemp = status->maxTemp = 0;
        const NvU32 sensors = thermal.count < static_cast<NvU32>(NVAPI_MAX_THERMAL_SENSORS) ? thermal.count
                                                                                             : NVAPI_MAX_THERMAL_SENSORS;
        for (NvU32 i = 0; i < sensors; ++i) {
            if (thermal.sensor[i].target != NVAPI_THERMAL_TARGET_GPU) continue;
            status->currentTemp = thermal.sensor[i].currentTemp;
            status->minTemp = thermal.sensor[i].defaultMinTemp;
            status->maxTemp = thermal.sensor[i].defaultMaxTemp;
            break;
        }
    }
    if (flags & kGpuStatusUsage) {
        NvGpuDynamicPstatesInfoEx load;
        memset(&load, 0, sizeof(load));
        load.version = NV_GPU_DYNAMIC_PSTATES_INFO_EX_VER;
        const NvAPI_Status result = NvAPI_GPU_GetDynamicPstatesInfoEx(gpu, &load);
        if (result != NVAPI_OK) {
            Trace("\nNvAPI_GPU_GetDynamicPstatesInfoEx(%x) failed 0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(gpu)),
                  static_cast<unsigned>(result));
            return FALSE;
        }
        status->usagePercent = static_cast<int32_t>(load.utilization[0].percentage);
    }
    return TRUE;
}

// Finds the NvAPI handle for a CUDA ordinal, binding it on first use, and reads its status. A
// successful binding lasts as long as the object, while an ordinal without a match returns E_FAIL
// and is searched for again next time.
HRESULT CCUDAUtils::GetDeviceThermalAndUsage(int ordinal, unsigned memoryKB, const char* name, int clockMHz,
                                             int smVersion, int multiprocessors, unsigned flags, GpuStatus* status) {
    // A negative ordinal would index the binding table below its start.
    if (ordinal < 0 || ordinal >= m_nGpuCount || !status) return E_INVALIDARG;
    NvPhysicalGpuHandle bound = nullptr;
    {
        // The lookup and the binding form one step under the lock; otherwise two threads could
        // claim the same pool entry for different ordinals.
        EnterCriticalSection(&m_bindingSection);
        bound = m_boundGpus[ordinal];
        if (!bound) {
            // Boards that are alike take the pool's GPUs from the top down.
            const int64_t cores = static_cast<int64_t>(MapSMtoCores(smVersion)) * multiprocessors;
            for (int i = m_nGpuCount - 1; i >= 0 && !bound; --i) {
                // An empty slot belongs to a GPU that is already bound to another ordinal.
                if (!m_gpuPool[i]) continue;
                NvGpuInfo info;
                memset(&info, 0, sizeof(info));
                if (GetGpuInfo(m_gpuPool[i], &info) != NVAPI_OK) {
                    // The section is entered by hand, so this early return has to leave it itself.
                    // One GPU that cannot be queried ends the whole search.
                    LeaveCriticalSection(&m_bindingSection);
                    return E_FAIL;
                }
                // The signed 64-bit difference can go below zero without wrapping. Sizes may
                // differ by up to 1024 KB, that is 1 MB, either way.
                const int64_t memoryDifference = static_cast<int64_t>(info.frameBufferKB) - memoryKB;
                // The name is compared without regard to case, while clock and core count must be
                // equal. For version 0x30 with 8 multiprocessors the expected count is 192 * 8 =
                // 1536 cores.
                if (name && lstrcmpiA(info.name, name) == 0 && memoryDifference >= -1024 && memoryDifference <= 1024 &&
                    static_cast<int64_t>(info.processorClockMHz) == clockMHz && info.coreCount == cores) {
                    bound = m_gpuPool[i];
                    m_boundGpus[ordinal] = bound;
                    // Taking the handle out of the pool keeps it from being bound twice, so two
                    // identical boards end up with different handles.
                    m_gpuPool[i] = nullptr;
                }
            }
        }
        LeaveCriticalSection(&m_bindingSection);
    }
    if (!bound) return E_FAIL;
    // The NvAPI queries run after the lock is released, so a slow query does not hold up other
    // threads' bindings.
    return GetThermalAndUsage(bound, flags, status) ? S_OK : E_FAIL;
}

// Converts the attributes to the units used for matching: bytes to KB, kHz to MHz, and the version
// to two hex digits. A 2 GB board gives 2147483648 / 1024 = 2097152 KB, and version 5.2 gives 5 *
// 16 + 2 = 0x52.
HRESULT CCUDAUtils::GetDeviceThermalAndUsageFromAttributes(const NvcuvencGpuAttributes* attributes, unsigned flags,
                                                           GpuStatus* status) {
    if (!attributes) return E_INVALIDARG;
    return GetDeviceThermalAndUsage(attributes->ordinal, attributes->totalMemoryBytes / 1024, attributes->name,
                                    attributes->clockRateKHz / 1000, attributes->major * 16 + attributes->minor,
                                    attributes->multiprocessors, flags, status);
}

// Gives the cores in one multiprocessor, which the caller multiplies by the number of
// multiprocessors. The version is packed as major * 16 + minor, so 2.1 is looked up as 0x21 and
// yields 48. A version outside the table is traced and counted as 192.
int MapSMtoCores(int smVersion) {
    static const struct {
        int smVersion;
        int cores;
    } kCoresPerMultiprocessor[] = {{0x10, 8},   {0x11, 8},   {0x12, 8},   {0x13, 8},   {0x20, 32},
                                   {0x21, 48},  {0x30, 192}, {0x35, 192}, {0x50, 128}, {0x52, 128}};
    for (const auto& row : kCoresPerMultiprocessor)
        if (row.smVersion == smVersion) return row.cores;
    const int kDefaultCores = 192;
    Trace("\nMapSMtoCores for SM %d is undefined.  Default to use %d Cores/SM", smVersion, kDefaultCores);
    return kDefaultCores;
}

// Maps a load of 0 to 100 percent to a score from 100 down to 1, where a higher score means a less
// busy GPU. Up to 10 percent the score stays at 90 or more; at 11 it drops to (40 - 11) / 3 + 25 =
// 34, so a nearly idle GPU stands well clear of a working one.
int ScoreFromLoad(int usagePercent) {
    if (usagePercent <= 10) return 100 - usagePercent;
    if (usagePercent <= 40) return (40 - usagePercent) / 3 + 25;
    // This range carries on from the 25 given at 40 percent: 41 gives 24, 70 gives 24 - 11 = 13
    // and 100 gives 24 - 23 = 1. MulDiv rounds to the nearest integer.
    return 24 - MulDiv(usagePercent - 41, 23, 59);
}

// Sets *bytes to 0 and returns kCudaEntryNotFound when the driver lacks the entry point, which
// ReportTotalMemoryResult turns into a warning. Other CUDA results are passed through unchanged.
int SafeCuDeviceTotalMem(size_t* bytes, int ordinal) {
    const CUresult result = cuDeviceTotalMem_v2(bytes, ordinal);
    if (IsCudaBindingFailure(result)) {
        Trace("\nSafeCuDeviceTotalMem: cuDeviceTotalMem function doesn't exist! Make sure you have the right device "
              "driver installed!");
        *bytes = 0;
        return kCudaEntryNotFound;
    }
    return result;
}

// Reports the outcome of SafeCuDeviceTotalMem. A missing entry point is traced and also added to
// the caps text if there is one; other errors go to the trace alone, and success leaves no mark.
// The version is split by thousands and tens, so 5050 prints as 5.5.
void ReportTotalMemoryResult(int memoryResult, int ordinal, int driverVersion, CBuffer* capsText) {
    if (memoryResult == static_cast<int>(kCudaEntryNotFound)) {
        Trace("\nCUDAH264Encoder::DisplayGPUCaps: cuDeviceTotalMem doesn't exist! Upgrade the display driver to the "
              "latest version");
        if (capsText)
            capsText->AppendFormat(
                "\n\n  Warning: The display driver for this GPU (%d.%d) is below the minimum\n  recommeded version of "
                "5.5. Will try to use it, but it will be better\n  if you install the latest display driver from %s",
                driverVersion / 1000, (driverVersion / 10) % 10, kDisplayDriverAddress);
    } else if (memoryResult != CUDA_SUCCESS) {
        Trace("\nCUDAH264Encoder::DisplayGPUCaps: cuDeviceTotalMem(%d) returned %d\n-> %s", ordinal, memoryResult,
              GetCudaErrorString(memoryResult));
    }
}

// Returns a string literal that the caller must not free, and a fixed text instead of null for an
// unknown code, so the result can go straight into a %s.
const char* GetCudaErrorString(int result) {
    static const struct {
        const char* name;
        int code;
    } kResults[] = {
        {"CUDA_SUCCESS", 0},
        {"CUDA_ERROR_INVALID_VALUE", 1},
        {"CUDA_ERROR_OUT_OF_MEMORY", 2},
        {"CUDA_ERROR_NOT_INITIALIZED", 3},
        {"CUDA_ERROR_DEINITIALIZED", 4},
        {"CUDA_ERROR_PROFILER_DISABLED", 5},
        {"CUDA_ERROR_PROFILER_NOT_INITIALIZED", 6},
        {"CUDA_ERROR_PROFILER_ALREADY_STARTED", 7},
        {"CUDA_ERROR_PROFILER_ALREADY_STOPPED", 8},
        {"CUDA_ERROR_NO_DEVICE (no CUDA-capable devices were detected)", 100},
        {"CUDA_ERROR_INVALID_DEVICE (device specified is not a valid CUDA device)", 101},
        {"CUDA_ERROR_INVALID_IMAGE", 200},
        {"CUDA_ERROR_INVALID_CONTEXT", 201},
        {"CUDA_ERROR_CONTEXT_ALREADY_CURRENT", 202},
        {"CUDA_ERROR_MAP_FAILED", 205},
        {"CUDA_ERROR_UNMAP_FAILED", 206},
        {"CUDA_ERROR_ARRAY_IS_MAPPED", 207},
        {"CUDA_ERROR_ALREADY_MAPPED", 208},
        {"CUDA_ERROR_NO_BINARY_FOR_GPU", 209},
        {"CUDA_ERROR_ALREADY_ACQUIRED", 210},
        {"CUDA_ERROR_NOT_MAPPED", 211},
        {"CUDA_ERROR_NOT_MAPPED_AS_ARRAY", 212},
        {"CUDA_ERROR_NOT_MAPPED_AS_POINTER", 213},
        {"CUDA_ERROR_ECC_UNCORRECTABLE", 214},
        {"CUDA_ERROR_UNSUPPORTED_LIMIT", 215},
        {"CUDA_ERROR_CONTEXT_ALREADY_IN_USE", 216},
        {"CUDA_ERROR_INVALID_SOURCE", 300},
        {"CUDA_ERROR_FILE_NOT_FOUND", 301},
        {"CUDA_ERROR_SHARED_OBJECT_SYMBOL_NOT_FOUND", 302},
        {"CUDA_ERROR_SHARED_OBJECT_INIT_FAILED", 303},
        {"CUDA_ERROR_OPERATING_SYSTEM", 304},
        {"CUDA_ERROR_INVALID_HANDLE", 400},
        {"CUDA_ERROR_NOT_FOUND", 500},
        {"CUDA_ERROR_NOT_READY", 600},
        {"CUDA_ERROR_LAUNCH_FAILED", 700},
        {"CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES", 701},
        {"CUDA_ERROR_LAUNCH_TIMEOUT", 702},
        {"CUDA_ERROR_LAUNCH_INCOMPATIBLE_TEXTURING", 703},
        {"CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED", 704},
        {"CUDA_ERROR_PEER_ACCESS_NOT_ENABLED", 705},
        {"CUDA_ERROR_PRIMARY_CONTEXT_ACTIVE", 708},
        {"CUDA_ERROR_CONTEXT_IS_DESTROYED", 709},
        {"CUDA_ERROR_ASSERT", 710},
        {"CUDA_ERROR_UNKNOWN", 999},
        {nullptr, -1},
    };
    // The code -1 in the last row ends the search, so a real result must not be listed under that
    // value.
    for (int i = 0; kResults[i].code != -1; ++i)
        if (kResults[i].code == result) return kResults[i].name;
    return "CUDA_ERROR not found!";
}

// Tests a module by really loading it, so its DllMain runs, and releases it again at once. A TRUE
// therefore leaves no reference that keeps the module in memory.
BOOL IsDllLoadable(const wchar_t* moduleName) {
    // These flags keep Windows from showing an error box when a file is missing. The error mode
    // belongs to the whole process, so the old one is put back right after the load, before the
    // result is looked at.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryW(moduleName);
    SetErrorMode(oldMode);
    if (!module) return FALSE;
    FreeLibrary(module);
    return TRUE;
}
