#pragma once
// Our declarations of the CUDA driver API types and values that the NVIDIA
// engines use (nvcuda.dll). Only what the engines pass and read is fixed
// here. Layouts beyond the fields named (CUdevprop) and the calling
// convention are ours, shared with the test doubles; agreement with a real
// driver is not checked here.

#include <windows.h>

#include <cstddef>

#include "LazyLibrary.h"

#define CUDAAPI __stdcall

typedef int CUresult;
typedef int CUdevice;
typedef struct CUctx_st* CUcontext;

// Driver results the system names (see GetCudaErrorString for the full table).
const CUresult CUDA_SUCCESS = 0;
const CUresult CUDA_ERROR_INVALID_VALUE = 1;
const CUresult CUDA_ERROR_NOT_INITIALIZED = 3;
const CUresult CUDA_ERROR_NO_DEVICE = 100;
const CUresult CUDA_ERROR_INVALID_DEVICE = 101;
const CUresult CUDA_ERROR_INVALID_CONTEXT = 201;
const CUresult CUDA_ERROR_SHARED_OBJECT_SYMBOL_NOT_FOUND = 302;
const CUresult CUDA_ERROR_UNKNOWN = 999;

// What a thunk returns when the driver cannot be bound.
const CUresult kCudaModuleNotFound = static_cast<CUresult>(kLazyModuleNotFound);
const CUresult kCudaEntryNotFound = static_cast<CUresult>(kLazyEntryNotFound);
inline bool IsCudaBindingFailure(CUresult result) {
    return result == kCudaModuleNotFound || result == kCudaEntryNotFound;
}

enum CUdevice_attribute {
    CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT = 16,
    CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR = 75,
    CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR = 76,
};

// Device properties; the engines read only the clock. Layout ours.
struct CUdevprop {
    int clockRate;  // kHz
    int otherProperties[15];
};
