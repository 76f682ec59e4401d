// A stand-in for NVAPI (nvapi.dll): a scripted list of physical GPUs with
// name, frame buffer, processor clock, cores, temperatures and load, and
// scripted failures per entry point and GPU. Every record's version word is
// checked.

#include <windows.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "NvidiaDoubleControl.h"
#include "nvidia/NvApiTypes.h"

namespace {

// Answers NVAPI calls from one shared ApiState, which tests fill through the TestNvApi_ functions.
// A client calls NvAPI_Initialize, gets handles from NvAPI_EnumPhysicalGPUs and passes them to the
// NvAPI_GPU_ queries, where ENTER_GPU turns each handle back into an index into the GPU list.
// Scripted failures come first, then the initialisation check, then the handle, and last the
// arguments and the version word. Several answers carry decoy values beside the scripted one, so a
// client that reads the wrong entry gets a different number.
const NvAPI_Status kStatusNotInitialised = -4;
const NvAPI_Status kStatusInvalidArgument = -5;
const NvAPI_Status kStatusInvalidHandle = -8;
const NvAPI_Status kStatusIncompatibleVersion = -9;

// gpu is an index into ApiState::gpus, not a handle; -1 matches every call of the entry.
struct Failure {
    std::string entry;
    int gpu;
    NvAPI_Status status;
};

// The mutex guards all the other fields, and ENTER_GPU holds it until the query returns, so its
// reference to the GPU record stays valid while TestNvApi_ functions run on other threads.
struct ApiState {
    std::mutex mutex;
    bool initialised = false;
    std::vector<TestNvGpu> gpus;
    std::vector<Failure> failures;
    std::map<std::string, int> callCounts;
};

ApiState& State() {
    static ApiState state;
    return state;
}

// Handles are distinct non-null values that map back to the pool index.
NvPhysicalGpuHandle HandleOf(int index) {
    // The 1 added to the index keeps the bare base from being a handle: GPU 0 gets 0x4E560100 and
    // GPU 1 gets 0x4E560200. The value depends on the index alone, so after a reset an old handle
    // refers to whatever GPU is added at that position.
    return reinterpret_cast<NvPhysicalGpuHandle>(static_cast<uintptr_t>(0x4E560000u + 0x100u * (index + 1)));
}
int IndexOf(const ApiState& s, NvPhysicalGpuHandle handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    // Refuses null and other values below the first handle, and values between two handles, such
    // as 0x4E560180.
    if (value < 0x4E560100u || (value & 0xFF) != 0) return -1;
    // Reverses HandleOf: 0x4E560200 less the base is 0x200, divided by 0x100 is 2, less 1 is index
    // 1.
    const int index = static_cast<int>((value - 0x4E560000u) / 0x100u) - 1;
    return index < static_cast<int>(s.gpus.size()) ? index : -1;
}

bool ScriptedFailure(ApiState& s, const char* entry, int gpu, NvAPI_Status* status) {
    // The caller holds the mutex. Calls that go on to fail are counted too, including those with a
    // bad handle.
    ++s.callCounts[entry];
    // The earliest scripted match wins and stays in force until TestNvApi_Reset. A bad handle
    // arrives as gpu -1, so a failure scripted for all GPUs replaces the invalid-handle answer,
    // while one for a single GPU does not.
    for (const Failure& f : s.failures) {
        if (f.entry == entry && (f.gpu == -1 || f.gpu == gpu)) {
            *status = f.status;
            return true;
        }
    }
    return false;
}

// Entry for GPU queries: the failure script, initialisation, a valid handle.
#define ENTER_GPU(entry, handle)                                         \
    ApiState& s = State();                                               \
    std::lock_guard<std::mutex> lock(s.mutex);                           \
    const int index = IndexOf(s, handle);                                \
    NvAPI_Status scripted = NVAPI_OK;                                    \
    if (ScriptedFailure(s, entry, index, &scripted)) return scripted;    \
    if (!s.initialised) return kStatusNotInitialised;                    \
    if (index < 0) return kStatusInvalidHandle;                          \
    const TestNvGpu& gpu = s.gpus[index];

}  // namespace

extern "C" {

NvAPI_Status NVAPI_CALL NvAPI_Initialize() {
    ApiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    NvAPI_Status scripted = NVAPI_OK;
    if (ScriptedFailure(s, "NvAPI_Initialize", -1, &scripted)) return scripted;
    // Not reached when a failure is scripted, so the later calls keep answering
    // kStatusNotInitialised if no earlier call succeeded.
    s.initialised = true;
    return NVAPI_OK;
}

NvAPI_Status NVAPI_CALL NvAPI_EnumPhysicalGPUs(NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS], NvU32* count) {
    ApiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    NvAPI_Status scripted = NVAPI_OK;
    if (ScriptedFailure(s, "NvAPI_EnumPhysicalGPUs", -1, &scripted)) return scripted;
    if (!s.initialised) return kStatusNotInitialised;
    if (!handles || !count) return kStatusInvalidArgument;
    // The caller's array has NVAPI_MAX_PHYSICAL_GPUS slots, so further GPUs are not listed. Slots
    // past n are left unwritten, and an empty list is a success with a count of 0.
    const size_t n = s.gpus.size() < NVAPI_MAX_PHYSICAL_GPUS ? s.gpus.size() : NVAPI_MAX_PHYSICAL_GPUS;
    for (size_t i = 0; i < n; ++i) handles[i] = HandleOf(static_cast<int>(i));
    *count = static_cast<NvU32>(n);
    return NVAPI_OK;
}

NvAPI_Status NVAPI_CALL NvAPI_GPU_GetFullName(NvPhysicalGpuHandle handle, NvAPI_ShortString name) {
    ENTER_GPU("NvAPI_GPU_GetFullName", handle);
    if (!name) return kStatusInvalidArgument;
    // Copies the whole fixed-size field, whatever the length of the name; the next line ends the
    // string even if the name fills the field.
    memcpy(name, gpu.name, NVAPI_SHORT_STRING_MAX);
    name[NVAPI_SHORT_STRING_MAX - 1] = 0;
    return NVAPI_OK;
}

NvAPI_Status NVAPI_CALL NvAPI_GPU_GetPhysicalFrameBufferSize(NvPhysicalGpuHandle handle, NvU32* kilobytes) {
    ENTER_GPU("NvAPI_GPU_GetPhysicalFrameBufferSize", handle);
    if (!kilobytes) return kStatusInvalidArgument;
    *kilobytes = gpu.frameBufferKB;
    return NVAPI_OK;
}

NvAPI_Status NVAPI_CALL NvAPI_GPU_GetPstates20(NvPhysicalGpuHandle handle, NvGpuPstates20Info* info) {
    ENTER_GPU("NvAPI_GPU_GetPstates20", handle);
    if (!info) return kStatusInvalidArgument;
    // The caller sets the version before the call. It is tested before anything is written, so a
    // mismatch leaves the record unchanged.
    if (info->version != NV_GPU_PSTATES20_INFO_VER) return kStatusIncompatibleVersion;
    // Two P-states; the first holds a graphics clock (domain 0), the
    // processor clock (domain 7) and a memory clock (domain 4).
    memset(reinterpret_cast<BYTE*>(info) + sizeof(info->version), 0, sizeof(*info) - sizeof(info->version));
    info->pstateCount = 2;
    // A GPU scripted with a processor clock of 0 has no such entry in its first P-state, only in
    // the second.
    info->clockCount = gpu.processorClockMHz ? 3 : 2;
    NvPstateClockEntry* clocks = info->pstates[0].clocks;
    // Frequencies are in kHz. For 1500 MHz this entry is 3000001 and the processor entry below is
    // 1500999, which still gives 1500 when divided by 1000 and truncated. A client that takes the
    // first entry without checking its domain gets about twice the clock.
    clocks[0] = NvPstateClockEntry{0, 2 * gpu.processorClockMHz * 1000 + 1};
    clocks[1] = NvPstateClockEntry{4, 3505000};
    if (gpu.processorClockMHz) clocks[2] = NvPstateClockEntry{NVAPI_CLOCK_DOMAIN_PROCESSOR, gpu.processorClockMHz * 1000 + 999};
    info->pstates[1].pstateId = 8;
    // A lower processor clock in the second P-state, which a client sees if it reads past the
    // first. The other entries of this state stay zero from the memset.
    info->pstates[1].clocks[0] = NvPstateClockEntry{NVAPI_CLOCK_DOMAIN_PROCESSOR, 405000};
    return NVAPI_OK;
}

NvAPI_Status NVAPI_CALL NvAPI_GPU_GetGpuCoreCount(NvPhysicalGpuHandle handle, NvU32* cores) {
    ENTER_GPU("NvAPI_GPU_GetGpuCoreCount", handle);
    if (!cores) return kStatusInvalidArgument;
    *cores = gpu.coreCount;
    return NVAPI_OK;
}

NvAPI_Status NVAPI_CALL NvAPI_GPU_GetThermalSettings(NvPhysicalGpuHandle handle, NvU32 sensorIndex,
                                                     NvGpuThermalSettings* settings) {
    ENTER_GPU("NvAPI_GPU_GetThermalSettings", handle);
    // Only sensor index 0 is accepted, and it returns both sensors at once.
    if (!settings || sensorIndex != 0) return kStatusInvalidArgument;
    if (settings->version != NV_GPU_THERMAL_SETTINGS_VER) return kStatusIncompatibleVersion;
    // A board sensor before the GPU's own.
    settings->count = 2;
    settings->sensor[0] = NvThermalSensor{1, -10, 90, 41, 8};
    // The scripted temperatures are in the second slot, so a client has to look for the GPU
    // target; the first slot holds fixed numbers.
    settings->sensor[1] = NvThermalSensor{2, gpu.minTemp, gpu.maxTemp, gpu.currentTemp, NVAPI_THERMAL_TARGET_GPU};
    return NVAPI_OK;
}

NvAPI_Status NVAPI_CALL NvAPI_GPU_GetDynamicPstatesInfoEx(NvPhysicalGpuHandle handle, NvGpuDynamicPstatesInfoEx* info) {
    ENTER_GPU("NvAPI_GPU_GetDynamicPstatesInfoEx", handle);
    if (!info) return kStatusInvalidArgument;
    // The caller must also clear flags; a non-zero value gets the same answer as a wrong version.
    if (info->version != NV_GPU_DYNAMIC_PSTATES_INFO_EX_VER || info->flags != 0) return kStatusIncompatibleVersion;
    // Read from the list on each call, so a change made by TestNvApi_SetUsage shows in the next
    // query. Entries after the second keep what the caller had in them.
    info->utilization[0] = NvUtilizationDomain{1, gpu.usagePercent};
    info->utilization[1] = NvUtilizationDomain{1, 77};  // frame buffer: not the load the inventory wants
    return NVAPI_OK;
}

// ---- control ----

void TestNvApi_Reset() {
    ApiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The client has to call NvAPI_Initialize again after a reset.
    s.initialised = false;
    s.gpus.clear();
    s.failures.clear();
    s.callCounts.clear();
}

int TestNvApi_AddGpu(const TestNvGpu* gpu) {
    ApiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.gpus.push_back(*gpu);
    // The index that TestNvApi_FailCall and TestNvApi_SetUsage take for this GPU.
    return static_cast<int>(s.gpus.size()) - 1;
}

void TestNvApi_FailCall(const char* entryName, int gpu, int status) {
    ApiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // NvAPI_Initialize and NvAPI_EnumPhysicalGPUs look up failures with gpu -1, so one scripted
    // for a particular GPU never applies to them.
    s.failures.push_back(Failure{entryName, gpu, status});
}

int TestNvApi_CallCount(const char* entryName) {
    ApiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.callCounts.find(entryName);
    return it == s.callCounts.end() ? 0 : it->second;
}

void TestNvApi_SetUsage(int gpu, uint32_t usagePercent) {
    ApiState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // An index outside the list is ignored without notice.
    if (gpu >= 0 && gpu < static_cast<int>(s.gpus.size())) s.gpus[gpu].usagePercent = usagePercent;
}

}  // extern "C"
