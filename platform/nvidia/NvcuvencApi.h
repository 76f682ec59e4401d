#pragma once
// The entry points of nvcuvenc.dll, as thunks that bind the library at run
// time. A thunk whose module or entry point is missing returns
// kLazyModuleNotFound or kLazyEntryNotFound (both negative, so failures);
// nothing is thrown. Any negative result is a failure.

#include "LazyLibrary.h"
#include "NvcuvencTypes.h"

HRESULT NVCUVENCAPI NVCreateEncoder(NVEncoder* encoder);
HRESULT NVCUVENCAPI NVDestroyEncoder(NVEncoder encoder);
HRESULT NVCUVENCAPI NVSetCodec(NVEncoder encoder, DWORD codec);
HRESULT NVCUVENCAPI NVSetParamValue(NVEncoder encoder, DWORD parameter, void* value);
HRESULT NVCUVENCAPI NVGetParamValue(NVEncoder encoder, DWORD parameter, void* value);
HRESULT NVCUVENCAPI NVRegisterCB(NVEncoder encoder, NvcuvencCallbacks callbacks, void* context);
HRESULT NVCUVENCAPI NVCreateHWEncoder(NVEncoder encoder);
HRESULT NVCUVENCAPI NVEncodeFrame(NVEncoder encoder, NvcuvencFrameParams* frame, DWORD flags, void* data);
// SPS and PPS, each behind a 2-byte big-endian length; dataSize receives the
// size of the whole answer, also when it exceeds bufferSize.
HRESULT NVCUVENCAPI NVGetSPSPPS(NVEncoder encoder, unsigned char* buffer, int bufferSize, int* dataSize);

// The module behind the thunks ("nvcuvenc.dll").
CLazyLibrary& NvcuvencLibrary();
