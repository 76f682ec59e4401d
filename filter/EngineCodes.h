#pragma once
// Result codes of the hardware engines that the encoder filter acts on.
#include <windows.h>

// The NVIDIA engine cannot create its hardware encoder: the filter drops the
// NVIDIA engines and encodes in software.
const HRESULT E_CUDA_FAILED_CREATE_HWENCODER = static_cast<HRESULT>(0x8005001F);
// No such CUDA device (or no NVIDIA engine at all).
const HRESULT ORMM_E_CUDA_DEVICE_NOT_AVAILABLE = static_cast<HRESULT>(0x80050050);
