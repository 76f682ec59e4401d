#pragma once
// The NVAPI calls of the GPU inventory, as thunks that bind nvapi.dll by
// export name at run time. A thunk whose module or entry point is missing
// returns kNvApiModuleNotFound or kNvApiEntryNotFound; nothing is thrown.

#include "NvApiTypes.h"

NvAPI_Status NVAPI_CALL NvAPI_Initialize();
NvAPI_Status NVAPI_CALL NvAPI_EnumPhysicalGPUs(NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS], NvU32* count);
NvAPI_Status NVAPI_CALL NvAPI_GPU_GetFullName(NvPhysicalGpuHandle gpu, NvAPI_ShortString name);
NvAPI_Status NVAPI_CALL NvAPI_GPU_GetPhysicalFrameBufferSize(NvPhysicalGpuHandle gpu, NvU32* kilobytes);
NvAPI_Status NVAPI_CALL NvAPI_GPU_GetPstates20(NvPhysicalGpuHandle gpu, NvGpuPstates20Info* info);
NvAPI_Status NVAPI_CALL NvAPI_GPU_GetGpuCoreCount(NvPhysicalGpuHandle gpu, NvU32* cores);
NvAPI_Status NVAPI_CALL NvAPI_GPU_GetThermalSettings(NvPhysicalGpuHandle gpu, NvU32 sensorIndex,
                                                     NvGpuThermalSettings* settings);
NvAPI_Status NVAPI_CALL NvAPI_GPU_GetDynamicPstatesInfoEx(NvPhysicalGpuHandle gpu, NvGpuDynamicPstatesInfoEx* info);

// The module behind the thunks ("nvapi.dll").
CLazyLibrary& NvApiLibrary();
