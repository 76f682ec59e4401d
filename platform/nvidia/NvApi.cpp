/*
 * Forwards GPU inventory calls to nvapi.dll through one shared CLazyLibrary. A thunk passes its
 * name and arguments to CallNvApi, which resolves the export on each call and then either calls it
 * or returns the binding error as a status.
 */
#include "NvApi.h"

CLazyLibrary& NvApiLibrary() {
    static CLazyLibrary library(L"nvapi.dll");
    return library;
}

namespace {

template <typename Function, typename... Arguments>
NvAPI_Status CallNvApi(const char* name, Arguments... arguments) {
    Function* entry = nullptr;
    const HRESULT hr = NvApiLibrary().Resolve(name, &entry);
    // The result equals kNvApiModuleNotFound or kNvApiEntryNotFound, which are made by the same
    // cast.
    if (FAILED(hr)) return static_cast<NvAPI_Status>(hr);
    return entry(arguments...);
}

}  // namespace

#define UNPAREN(...) __VA_ARGS__
#define NVAPI_THUNK(name, parameters, arguments)                 \
    NvAPI_Status NVAPI_CALL name parameters {                    \
        typedef NvAPI_Status NVAPI_CALL Function parameters;     \
        return CallNvApi<Function>(#name, UNPAREN arguments);    \
    }

// Written out by hand because NVAPI_THUNK puts a comma after the name; with no arguments that
// would leave CallNvApi<Function>("NvAPI_Initialize", ), which does not compile.
NvAPI_Status NVAPI_CALL NvAPI_Initialize() {
    typedef NvAPI_Status NVAPI_CALL Function();
    return CallNvApi<Function>("NvAPI_Initialize");
}
// The array parameter is really a pointer, so the handles are not copied and the caller must
// provide room for NVAPI_MAX_PHYSICAL_GPUS of them.
NVAPI_THUNK(NvAPI_EnumPhysicalGPUs, (NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS], NvU32* count),
            (handles, count))
NVAPI_THUNK(NvAPI_GPU_GetFullName, (NvPhysicalGpuHandle gpu, NvAPI_ShortString name), (gpu, name))
NVAPI_THUNK(NvAPI_GPU_GetPhysicalFrameBufferSize, (NvPhysicalGpuHandle gpu, NvU32* kilobytes), (gpu, kilobytes))
NVAPI_THUNK(NvAPI_GPU_GetPstates20, (NvPhysicalGpuHandle gpu, NvGpuPstates20Info* info), (gpu, info))
NVAPI_THUNK(NvAPI_GPU_GetGpuCoreCount, (NvPhysicalGpuHandle gpu, NvU32* cores), (gpu, cores))
NVAPI_THUNK(NvAPI_GPU_GetThermalSettings,
            (NvPhysicalGpuHandle gpu, NvU32 sensorIndex, NvGpuThermalSettings* settings), (gpu, sensorIndex, settings))
NVAPI_THUNK(NvAPI_GPU_GetDynamicPstatesInfoEx, (NvPhysicalGpuHandle gpu, NvGpuDynamicPstatesInfoEx* info),
            (gpu, info))
