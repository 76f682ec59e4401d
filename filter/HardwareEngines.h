#pragma once
// What the encoder filter needs of the hardware engines, as the seams they
// plug into: the embedded Quick Sync filter object, the two NVIDIA engines
// (the NVENC and the older NVCUVENC one share one shape here) and the GPU
// inventory. The module hands the filter a factory for each; without one, or
// when a constructor fails, that engine is absent and the filter runs on the
// remaining ones (the software engine is always there).

#include <windows.h>
#include <oleauto.h>
#include <strmif.h>

#include "Buffer.h"
#include "EngineCodes.h"
#include "H264EncoderSettings.h"
#include "PrecisionTimeStampHelperH264.h"
#include "VirtualEncoder.h"

class CBaseFilter;
class CTransformFilter;

// The packaging class the hardware engines are told (GetOutputSubtypeKind).
enum OutputSubtypeKind { OUTPUT_KIND_ANNEX_B = 0, OUTPUT_KIND_LENGTH_PREFIXED = 1, OUTPUT_KIND_RTP = 2 };

// The embedded Quick Sync filter object. Deleting it releases the object and
// its pins.
class QuickSyncEngine {
public:
    virtual ~QuickSyncEngine() = default;
    // The object's transform filter: its transform operations, its two pins
    // (GetPin 0 and 1, null when missing) and its IBaseFilter (Stop,
    // JoinFilterGraph).
    virtual CTransformFilter* Filter() = 0;
    // From then on the object loads and saves no settings of its own, and
    // counts as running while its owner runs.
    virtual void SetOwner(CBaseFilter* owner) = 0;
    // TRUE when its Media SDK session runs on a hardware implementation.
    virtual BOOL IsHardwareImpl() = 0;
    virtual HRESULT SetEncoderSettings(const H264EncoderSettings* settings, int outputKind, LONG height,
                                       CPrecisionTimeStampHelperH264* timeStamps) = 0;
    // Adopts the allocator of the downstream connection (E_FAIL without one).
    virtual HRESULT ConnectDownstreamAllocator(IPin* inputPin) = 0;
};

// One NVIDIA engine. It keeps the filter's CVirtualEncoder and delivers
// through it from its own threads between StartStreaming and StopStreaming.
class NvidiaEngine {
public:
    virtual ~NvidiaEngine() = default;
    virtual HRESULT CheckInputType(const AM_MEDIA_TYPE* type) = 0;
    // Direction 0: the input type.
    virtual HRESULT SetMediaType(int direction, const AM_MEDIA_TYPE* type, const H264EncoderSettings* settings,
                                 CPrecisionTimeStampHelperH264* timeStamps) = 0;
    virtual HRESULT ApplySettings(const H264EncoderSettings* settings, int outputKind, LONG height,
                                  const AM_MEDIA_TYPE* inputType, CPrecisionTimeStampHelperH264* timeStamps) = 0;
    // SPS and PPS behind start codes; E_CUDA_FAILED_CREATE_HWENCODER when
    // the hardware encoder cannot be made.
    virtual HRESULT GetSeqBuffer(CBaseBuffer* buffer) = 0;
    virtual HRESULT StartStreaming() = 0;
    virtual HRESULT StopStreaming() = 0;
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
    virtual HRESULT GetCUDAInfo(long* gpuCount, BSTR* description, long* installedDriver, long* requiredDriver) = 0;
    virtual HRESULT GetDesiredGPU(long* device) = 0;
    virtual HRESULT SetDesiredGPU(long device) = 0;
    virtual HRESULT GetSelectedGPU(long* device) = 0;
    virtual HRESULT GetGPUInfo(long device, BSTR* name, BSTR* description, long* usagePercent, long* currentTemp,
                               long* minTemp, long* maxTemp) = 0;
};

// The GPU inventory.
class GpuInventory {
public:
    virtual ~GpuInventory() = default;
    virtual HRESULT GetCUDAInfo(long* gpuCount, BSTR* description, long* installedDriver, long* requiredDriver) = 0;
};

// How the filter makes its hardware engine objects; a null entry means the
// engine is not part of this module. Each returns the object (also when it
// reports a failure through hr, which makes the filter delete it) or null.
struct HardwareEngineFactory {
    QuickSyncEngine* (*createQuickSync)(HRESULT* hr);
    GpuInventory* (*createGpuInventory)(HRESULT* hr);
    NvidiaEngine* (*createNvenc)(CVirtualEncoder* owner, HRESULT* hr);
    NvidiaEngine* (*createCudaEncoder)(CVirtualEncoder* owner, HRESULT* hr);
};

// The factory of the filters CH264Encoder::CreateInstance makes; the module
// sets it at load. Null: no hardware engine.
extern const HardwareEngineFactory* g_pHardwareEngines;
