#pragma once
// The NVIDIA objects behind the encoder filter's seams: the GPU inventory,
// the NVENC engine and the NVCUVENC engine, each made by a function of the
// module's hardware-engine factory.

#include "HardwareEngines.h"

// The GPU inventory (CCUDAInfo); its failure goes to hr.
GpuInventory* CreateGpuInventory(HRESULT* hr);
// The NVENC engine (CUDANvenc) for the filter's output callbacks; its
// failure goes to hr, and the object is returned all the same.
NvidiaEngine* CreateNvenc(CVirtualEncoder* owner, HRESULT* hr);
// The NVCUVENC engine (CCUDAH264Encoder) for the filter's output callbacks;
// its failure goes to hr, and the object is returned all the same.
NvidiaEngine* CreateCudaH264Encoder(CVirtualEncoder* owner, HRESULT* hr);
