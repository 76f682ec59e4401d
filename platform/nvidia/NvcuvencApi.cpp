/*
 * Forwards encoder calls to nvcuvenc.dll, one thunk per entry point. Each thunk gives CallNvcuvenc
 * its name and arguments; that resolves the address through the shared CLazyLibrary on each call,
 * so nothing here goes stale after Unload.
 */
#include "NvcuvencApi.h"

CLazyLibrary& NvcuvencLibrary() {
    static CLazyLibrary library(L"nvcuvenc.dll");
    return library;
}

namespace {

// Binds the entry point of the same name and calls it, or reports why not.
template <typename Function, typename... Arguments>
HRESULT CallNvcuvenc(const char* name, Arguments... arguments) {
    Function* entry = nullptr;
    const HRESULT hr = NvcuvencLibrary().Resolve(name, &entry);
    // Needs no cast, since the library's own results are HRESULTs too; callers see binding and
    // encoder failures through the same FAILED test.
    if (FAILED(hr)) return hr;
    // Arguments are passed on by value: the NvcuvencCallbacks record of NVRegisterCB is copied,
    // while pointers such as its context arrive unchanged.
    return entry(arguments...);
}

}  // namespace

#define UNPAREN(...) __VA_ARGS__
// The local Function type repeats the calling convention; without it the call through the pointer
// would use the compiler's default one.
#define NVCUVENC_THUNK(name, parameters, arguments)                 \
    HRESULT NVCUVENCAPI name parameters {                           \
        typedef HRESULT NVCUVENCAPI Function parameters;            \
        return CallNvcuvenc<Function>(#name, UNPAREN arguments);    \
    }

NVCUVENC_THUNK(NVCreateEncoder, (NVEncoder * encoder), (encoder))
NVCUVENC_THUNK(NVDestroyEncoder, (NVEncoder encoder), (encoder))
NVCUVENC_THUNK(NVSetCodec, (NVEncoder encoder, DWORD codec), (encoder, codec))
NVCUVENC_THUNK(NVSetParamValue, (NVEncoder encoder, DWORD parameter, void* value), (encoder, parameter, value))
NVCUVENC_THUNK(NVGetParamValue, (NVEncoder encoder, DWORD parameter, void* value), (encoder, parameter, value))
NVCUVENC_THUNK(NVRegisterCB, (NVEncoder encoder, NvcuvencCallbacks callbacks, void* context),
               (encoder, callbacks, context))
NVCUVENC_THUNK(NVCreateHWEncoder, (NVEncoder encoder), (encoder))
NVCUVENC_THUNK(NVEncodeFrame, (NVEncoder encoder, NvcuvencFrameParams* frame, DWORD flags, void* data),
               (encoder, frame, flags, data))
NVCUVENC_THUNK(NVGetSPSPPS, (NVEncoder encoder, unsigned char* buffer, int bufferSize, int* dataSize),
               (encoder, buffer, bufferSize, dataSize))
