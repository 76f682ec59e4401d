/*
 * Forwards driver calls to nvcuda.dll, looking up the function afresh on each call. A CUDA_THUNK
 * line expands to a function that hands its own name and arguments to CallDriver, which gets the
 * address from the shared CLazyLibrary and calls it. No address is kept here, so after Unload the
 * next thunk loads the module again.
 */
#include "CudaDriverApi.h"

CLazyLibrary& CudaDriverLibrary() {
    // Built on the first call; this stores the name and sets up the lock, while the DLL itself
    // waits for the first Resolve.
    static CLazyLibrary library(L"nvcuda.dll");
    return library;
}

namespace {

// Binds the entry point of the same name and calls it, or reports why not.
template <typename Function, typename... Arguments>
CUresult CallDriver(const char* name, Arguments... arguments) {
    Function* entry = nullptr;
    const HRESULT hr = CudaDriverLibrary().Resolve(name, &entry);
    // The cast keeps the HRESULT's bits, which is what IsCudaBindingFailure compares against.
    if (FAILED(hr)) return static_cast<CUresult>(hr);
    return entry(arguments...);
}

}  // namespace

// The #name string includes any suffix, so cuCtxCreate_v2 is looked up as "cuCtxCreate_v2".
#define CUDA_THUNK(name, parameters, arguments)                                   \
    CUresult CUDAAPI name parameters {                                            \
        typedef CUresult CUDAAPI Function parameters;                             \
        return CallDriver<Function>(#name, UNPAREN arguments);                    \
    }
// Drops the parentheses around an argument list: (device, ordinal) becomes device, ordinal after
// the name in the CallDriver call.
#define UNPAREN(...) __VA_ARGS__

CUDA_THUNK(cuInit, (unsigned int flags), (flags))
CUDA_THUNK(cuDriverGetVersion, (int* version), (version))
CUDA_THUNK(cuDeviceGetCount, (int* count), (count))
CUDA_THUNK(cuDeviceGet, (CUdevice * device, int ordinal), (device, ordinal))
CUDA_THUNK(cuDeviceGetAttribute, (int* value, CUdevice_attribute attribute, CUdevice device),
           (value, attribute, device))
CUDA_THUNK(cuDeviceGetName, (char* name, int length, CUdevice device), (name, length, device))
CUDA_THUNK(cuDeviceGetProperties, (CUdevprop * properties, CUdevice device), (properties, device))
CUDA_THUNK(cuDeviceTotalMem_v2, (size_t * bytes, CUdevice device), (bytes, device))
CUDA_THUNK(cuDeviceComputeCapability, (int* major, int* minor, CUdevice device), (major, minor, device))
CUDA_THUNK(cuCtxCreate_v2, (CUcontext * context, unsigned int flags, CUdevice device), (context, flags, device))
CUDA_THUNK(cuCtxPopCurrent_v2, (CUcontext * context), (context))
CUDA_THUNK(cuCtxDestroy_v2, (CUcontext context), (context))
