// A stand-in for the CUDA driver (nvcuda.dll): a scripted device table, a
// driver version, scripted failures per entry point, and contexts whose
// liveness the NVENC double asks about. Built twice: with and without the
// cuDeviceTotalMem_v2 export (an old driver).

#include <windows.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "NvidiaDoubleControl.h"
#include "nvidia/CudaDriverTypes.h"

namespace {

// Answers the cu* calls from one shared DriverState, which tests fill and read through the
// TestCuda_ functions. Each cu* function begins with ENTER, which takes the lock, counts the call
// and returns a scripted failure before the function looks at its own arguments. TestCuda_Reset
// drops devices and failures, so it has to come before TestCuda_AddDevice and TestCuda_FailCall.
// After it, the device queries and cuCtxCreate_v2 refuse to answer until cuInit has succeeded. A
// context is a map entry from its creation to cuCtxDestroy_v2 or the next reset, which is how
// tests find the ones still alive.
struct Failure {
    std::string entry;
    int ordinal;
    CUresult result;
};

// Held in DriverState::contexts only while the context is alive; the device is kept for
// TestCuda_ContextDevice.
struct Context {
    CUdevice device;
};

// The mutex guards every other field. It is not recursive, so code that holds it must not call a
// function here that locks again.
struct DriverState {
    std::mutex mutex;
    int driverVersion = 0;
    bool initialised = false;
    std::vector<TestCudaDevice> devices;
    std::vector<Failure> failures;
    std::map<std::string, int> callCounts;
    std::map<CUcontext, Context> contexts;
    int nextContext = 1;
};

DriverState& State() {
    // Constructed once, on the first call, even if several threads arrive together.
    static DriverState state;
    return state;
}

// Counts the call and answers a scripted failure, if one applies.
bool ScriptedFailure(const char* entry, int ordinal, CUresult* result) {
    // Takes no lock itself: ENTER already holds the mutex when it calls this.
    DriverState& s = State();
    // Counted before the failure search, so TestCuda_CallCount includes the calls that are made to
    // fail.
    ++s.callCounts[entry];
    // The first match in the order of the TestCuda_FailCall calls wins. It is not removed, so it
    // answers every matching call until TestCuda_Reset. A failure for ordinal 1 leaves device 0
    // working; one for -1 hits all devices.
    for (const Failure& f : s.failures) {
        if (f.entry == entry && (f.ordinal == -1 || f.ordinal == ordinal)) {
            *result = f.result;
            return true;
        }
    }
    return false;
}

// Common entry checks: scripted failure, initialisation, device range.
#define ENTER(entry, ordinal)                                                 \
    DriverState& s = State();                                                 \
    std::lock_guard<std::mutex> lock(s.mutex);                                \
    CUresult scripted = CUDA_SUCCESS;                                         \
    if (ScriptedFailure(entry, ordinal, &scripted)) return scripted;

bool ValidDevice(const DriverState& s, CUdevice device) {
    return device >= 0 && device < static_cast<int>(s.devices.size());
}

}  // namespace

extern "C" {

CUresult CUDAAPI cuInit(unsigned int flags) {
    ENTER("cuInit", -1);
    if (flags != 0) return CUDA_ERROR_INVALID_VALUE;
    // A scripted failure or non-zero flags return earlier and leave this as it was, so the device
    // queries still see an uninitialised driver after a failed first cuInit.
    s.initialised = true;
    return CUDA_SUCCESS;
}

CUresult CUDAAPI cuDriverGetVersion(int* version) {
    // There is no check of initialised here: the version can be read before cuInit.
    ENTER("cuDriverGetVersion", -1);
    if (!version) return CUDA_ERROR_INVALID_VALUE;
    *version = s.driverVersion;
    return CUDA_SUCCESS;
}

CUresult CUDAAPI cuDeviceGetCount(int* count) {
    ENTER("cuDeviceGetCount", -1);
    if (!s.initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (!count) return CUDA_ERROR_INVALID_VALUE;
    *count = static_cast<int>(s.devices.size());
    return CUDA_SUCCESS;
}

CUresult CUDAAPI cuDeviceGet(CUdevice* device, int ordinal) {
    ENTER("cuDeviceGet", ordinal);
    if (!s.initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (!device) return CUDA_ERROR_INVALID_VALUE;
    // With two devices, ordinals 0 and 1 pass, while -1 and 2 are refused; with an empty table
    // every ordinal is refused.
    if (!ValidDevice(s, ordinal)) return CUDA_ERROR_INVALID_DEVICE;
    *device = ordinal;  // the device handle is its ordinal
    return CUDA_SUCCESS;
}

CUresult CUDAAPI cuDeviceGetAttribute(int* value, CUdevice_attribute attribute, CUdevice device) {
    ENTER("cuDeviceGetAttribute", device);
    if (!s.initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (!value) return CUDA_ERROR_INVALID_VALUE;
    if (!ValidDevice(s, device)) return CUDA_ERROR_INVALID_DEVICE;
    const TestCudaDevice& d = s.devices[device];
    switch (attribute) {
        case CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT: *value = d.multiprocessors; return CUDA_SUCCESS;
        case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR: *value = d.major; return CUDA_SUCCESS;
        case CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR: *value = d.minor; return CUDA_SUCCESS;
    }
    // Attributes other than the three above end here, with *value left unwritten.
    return CUDA_ERROR_INVALID_VALUE;
}

CUresult CUDAAPI cuDeviceGetName(char* name, int length, CUdevice device) {
    ENTER("cuDeviceGetName", device);
    if (!s.initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (!name || length < 1) return CUDA_ERROR_INVALID_VALUE;
    if (!ValidDevice(s, device)) return CUDA_ERROR_INVALID_DEVICE;
    // As a C library would: at most length bytes, the NUL included.
    const char* text = s.devices[device].name;
    // One byte is reserved for the NUL. With length 4, "ABCDE" gives n = 3 and the caller gets
    // "ABC"; with length 1 it gets an empty string. Truncation still answers success.
    const size_t n = strnlen(text, static_cast<size_t>(length) - 1);
    memcpy(name, text, n);
    name[n] = 0;
    return CUDA_SUCCESS;
}

CUresult CUDAAPI cuDeviceGetProperties(CUdevprop* properties, CUdevice device) {
    ENTER("cuDeviceGetProperties", device);
    if (!s.initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (!properties) return CUDA_ERROR_INVALID_VALUE;
    if (!ValidDevice(s, device)) return CUDA_ERROR_INVALID_DEVICE;
    memset(properties, 0x5A, sizeof(*properties));  // fields the engines must not read
    // Must follow the fill, which would otherwise overwrite it.
    properties->clockRate = s.devices[device].clockKHz;
    return CUDA_SUCCESS;
}

CUresult CUDAAPI cuDeviceTotalMem_v2(size_t* bytes, CUdevice device) {
    ENTER("cuDeviceTotalMem_v2", device);
    if (!s.initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (!bytes) return CUDA_ERROR_INVALID_VALUE;
    if (!ValidDevice(s, device)) return CUDA_ERROR_INVALID_DEVICE;
    // The table holds 64 bits, but size_t has 32 in a 32-bit build. There 6 GiB is reported as
    // 4294967295 instead of wrapping to 2 GiB.
    const uint64_t total = s.devices[device].totalMemoryBytes;
    *bytes = total > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(total);
    return CUDA_SUCCESS;
}

CUresult CUDAAPI cuDeviceComputeCapability(int* major, int* minor, CUdevice device) {
    ENTER("cuDeviceComputeCapability", device);
    if (!s.initialised) return CUDA_ERROR_NOT_INITIALIZED;
    // Both pointers are required, even from a caller that wants one number. The values are the
    // same fields that cuDeviceGetAttribute reports.
    if (!major || !minor) return CUDA_ERROR_INVALID_VALUE;
    if (!ValidDevice(s, device)) return CUDA_ERROR_INVALID_DEVICE;
    *major = s.devices[device].major;
    *minor = s.devices[device].minor;
    return CUDA_SUCCESS;
}

CUresult CUDAAPI cuCtxCreate_v2(CUcontext* context, unsigned int flags, CUdevice device) {
    ENTER("cuCtxCreate_v2", device);
    if (!s.initialised) return CUDA_ERROR_NOT_INITIALIZED;
    if (!context || flags != 0) return CUDA_ERROR_INVALID_VALUE;
    if (!ValidDevice(s, device)) return CUDA_ERROR_INVALID_DEVICE;
    // Opaque handles that are never reused, so that a stale one stays stale.
    CUcontext handle = reinterpret_cast<CUcontext>(static_cast<uintptr_t>(0xC0000000u + 16u * s.nextContext++));
    // From here the handle counts as alive. nextContext starts at 1, so the first handle is
    // 0xC0000010 and the second 0xC0000020.
    s.contexts[handle] = Context{device};
    *context = handle;
    return CUDA_SUCCESS;
}

CUresult CUDAAPI cuCtxPopCurrent_v2(CUcontext* context) {
    ENTER("cuCtxPopCurrent_v2", -1);
    // No current context is tracked, so the caller gets null, and the context map is untouched: a
    // popped context stays alive until it is destroyed.
    if (context) *context = nullptr;
    return CUDA_SUCCESS;
}

CUresult CUDAAPI cuCtxDestroy_v2(CUcontext context) {
    ENTER("cuCtxDestroy_v2", -1);
    // erase returns the number of entries removed, so destroying a handle twice, or one that was
    // never created, answers CUDA_ERROR_INVALID_CONTEXT.
    return s.contexts.erase(context) ? CUDA_SUCCESS : CUDA_ERROR_INVALID_CONTEXT;
}

// ---- control ----

void TestCuda_Reset(int driverVersion) {
    DriverState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.driverVersion = driverVersion;
    s.initialised = false;
    s.devices.clear();
    s.failures.clear();
    s.callCounts.clear();
    // nextContext is left out of the reset: restarting it would give a new context the same handle
    // as one from before the reset.
    s.contexts.clear();
}

int TestCuda_AddDevice(const TestCudaDevice* device) {
    DriverState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.devices.push_back(*device);
    // The index of the new entry, which is also the ordinal and device handle that the cu*
    // functions take.
    return static_cast<int>(s.devices.size()) - 1;
}

void TestCuda_FailCall(const char* entryName, int ordinal, int result) {
    DriverState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // entryName must match the string given to ENTER, suffix included, such as "cuCtxCreate_v2".
    // Functions without a device, such as cuInit, pass ordinal -1, so only a failure scripted with
    // -1 reaches them.
    s.failures.push_back(Failure{entryName, ordinal, result});
}

int TestCuda_CallCount(const char* entryName) {
    DriverState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.callCounts.find(entryName);
    // find, unlike operator[], adds no entry for a name that was never called.
    return it == s.callCounts.end() ? 0 : it->second;
}

int TestCuda_IsContextAlive(void* context) {
    DriverState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.contexts.count(static_cast<CUcontext>(context)) ? 1 : 0;
}

int TestCuda_ContextDevice(void* context) {
    DriverState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.contexts.find(static_cast<CUcontext>(context));
    // -1 cannot be mistaken for a device, since cuCtxCreate_v2 accepts only ordinals from 0 up.
    return it == s.contexts.end() ? -1 : it->second.device;
}

int TestCuda_LiveContextCount() {
    DriverState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.contexts.size());
}

}  // extern "C"
