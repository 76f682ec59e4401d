#pragma once
// Result codes of the NVIDIA engines.
#include <windows.h>

// The hardware encoder cannot be created: the filter encodes in software.
const HRESULT E_CUDA_FAILED_CREATE_HWENCODER = static_cast<HRESULT>(0x8005001F);
// No such CUDA device (or no NVIDIA engine).
const HRESULT ORMM_E_CUDA_DEVICE_NOT_AVAILABLE = static_cast<HRESULT>(0x80050050);
