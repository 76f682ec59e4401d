#pragma once
// The CUDA driver API calls of the NVIDIA engines, as thunks that bind
// nvcuda.dll at run time. A thunk whose module or entry point is missing
// returns kCudaModuleNotFound or kCudaEntryNotFound instead of a driver
// result; nothing is thrown.

#include "CudaDriverTypes.h"

CUresult CUDAAPI cuInit(unsigned int flags);
CUresult CUDAAPI cuDriverGetVersion(int* version);
CUresult CUDAAPI cuDeviceGetCount(int* count);
CUresult CUDAAPI cuDeviceGet(CUdevice* device, int ordinal);
CUresult CUDAAPI cuDeviceGetAttribute(int* value, CUdevice_attribute attribute, CUdevice device);
CUresult CUDAAPI cuDeviceGetName(char* name, int length, CUdevice device);
CUresult CUDAAPI cuDeviceGetProperties(CUdevprop* properties, CUdevice device);
CUresult CUDAAPI cuDeviceTotalMem_v2(size_t* bytes, CUdevice device);
CUresult CUDAAPI cuDeviceComputeCapability(int* major, int* minor, CUdevice device);
CUresult CUDAAPI cuCtxCreate_v2(CUcontext* context, unsigned int flags, CUdevice device);
CUresult CUDAAPI cuCtxPopCurrent_v2(CUcontext* context);
CUresult CUDAAPI cuCtxDestroy_v2(CUcontext context);

// The driver module behind the thunks ("nvcuda.dll").
CLazyLibrary& CudaDriverLibrary();
