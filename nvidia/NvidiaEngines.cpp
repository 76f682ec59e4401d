/*
 * Adapts the GPU inventory and the two NVIDIA encoder engines to the interfaces the filter calls.
 * Each adapter holds its engine by value, so the two are built and destroyed together, and the
 * engine's constructor receives the hr passed to the Create function. Calls go straight through
 * except where argument lists, integer types or results differ; there the adapter drops, converts
 * or supplies the value. The adapters keep no state besides the engine.
 */
#include "NvidiaEngines.h"

#include <new>

#include "CudaH264Encoder.h"
#include "CudaInfo.h"
#include "CudaNvenc.h"

namespace {

// GetCUDAInfo of an inventory or an engine, in the seam's types.
template <typename Inventory>
HRESULT ReportCudaInfo(Inventory& inventory, long* gpuCount, BSTR* description, long* installedDriver,
                       long* requiredDriver) {
    // The callee writes int and unsigned where the seam has long, so the values pass through
    // locals. An output the caller left null is handed on as null, not as the address of a local.
    int count = 0;
    unsigned installed = 0, required = 0;
    const HRESULT hr = inventory.GetCUDAInfo(gpuCount ? &count : nullptr, description,
                                             installedDriver ? &installed : nullptr,
                                             requiredDriver ? &required : nullptr);
    // Copied even when the call fails: an output then holds 0 unless the callee wrote its local
    // first. GetGPUInfo of the NVCUVENC adapter differs and copies on success alone.
    if (gpuCount) *gpuCount = count;
    if (installedDriver) *installedDriver = static_cast<long>(installed);
    if (requiredDriver) *requiredDriver = static_cast<long>(required);
    return hr;
}

// Answers GetCUDAInfo alone and takes no owner, so the GPUs can be described without creating an
// encoder engine.
class GpuInventoryObject final : public GpuInventory {
public:
    explicit GpuInventoryObject(HRESULT* hr) : m_info(hr) {}

    HRESULT GetCUDAInfo(long* gpuCount, BSTR* description, long* installedDriver, long* requiredDriver) override {
        return ReportCudaInfo(m_info, gpuCount, description, installedDriver, requiredDriver);
    }

private:
    CCUDAInfo m_info;
};

// The filter's calls on the NVCUVENC engine, as the seam names them.
class CudaH264EncoderObject final : public NvidiaEngine {
public:
    // The adapter neither reads hr nor stops on a failure; the caller has to look at it after
    // creation.
    CudaH264EncoderObject(CVirtualEncoder* owner, HRESULT* hr) : m_engine(owner, hr) {}

    HRESULT CheckInputType(const AM_MEDIA_TYPE* type) override { return m_engine.CheckInputType(type); }
    // Settings and time stamp helper are left out because this engine's SetMediaType is not given
    // them; they reach it through ApplySettings.
    HRESULT SetMediaType(int direction, const AM_MEDIA_TYPE* type, const H264EncoderSettings*,
                         CPrecisionTimeStampHelperH264*) override {
        return m_engine.SetMediaType(direction, type);
    }
    // Uses the picture height and ignores the media type, the reverse of NvencObject. A caller
    // going through NvidiaEngine has to supply both to suit either engine.
    HRESULT ApplySettings(const H264EncoderSettings* settings, int outputKind, LONG height, const AM_MEDIA_TYPE*,
                          CPrecisionTimeStampHelperH264* timeStamps) override {
        return m_engine.ApplySettings(settings, outputKind, static_cast<int>(height), timeStamps);
    }
    HRESULT GetSeqBuffer(CBaseBuffer* buffer) override { return m_engine.GetSeqBuffer(buffer); }
    HRESULT StartStreaming() override { return m_engine.StartStreaming(); }
    HRESULT StopStreaming() override {
        // The interface needs an HRESULT and gets S_OK unconditionally, so no failure to stop is
        // reported through it.
        m_engine.StopStreaming();
        return S_OK;
    }
    HRESULT Receive(IMediaSample* sample) override { return m_engine.Receive(sample); }
    HRESULT EndOfStream() override { return m_engine.EndOfStream(); }
    HRESULT BeginFlush() override { return m_engine.BeginFlush(); }
    HRESULT EndFlush() override { return m_engine.EndFlush(); }
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
        return m_engine.NewSegment(start, stop, rate);
    }
    HRESULT GetCUDAInfo(long* gpuCount, BSTR* description, long* installedDriver, long* requiredDriver) override {
        return ReportCudaInfo(m_engine, gpuCount, description, installedDriver, requiredDriver);
    }
    // The engine's getter takes an int pointer, so GetDevice calls it through a member pointer and
    // converts the result.
    HRESULT GetDesiredGPU(long* device) override { return GetDevice(&CCUDAH264Encoder::GetDesiredGPU, device); }
    HRESULT SetDesiredGPU(long device) override { return m_engine.SetDesiredGPU(static_cast<int>(device)); }
    HRESULT GetSelectedGPU(long* device) override { return GetDevice(&CCUDAH264Encoder::GetSelectedGPU, device); }
    HRESULT GetGPUInfo(long device, BSTR* name, BSTR* description, long* usagePercent, long* currentTemp,
                       long* minTemp, long* maxTemp) override {
        // The order of these values must match that of outputs below: usage, then current, minimum
        // and maximum temperature.
        int values[4] = {};
        const HRESULT hr = m_engine.GetGPUInfo(static_cast<int>(device), name, description, &values[0], &values[1],
                                               &values[2], &values[3]);
        long* outputs[4] = {usagePercent, currentTemp, minTemp, maxTemp};
        // On failure the caller's four numbers stay untouched, and null outputs are skipped. The
        // two strings bypass this step, as the engine receives their pointers directly.
        if (SUCCEEDED(hr))
            for (int i = 0; i < 4; ++i)
                if (outputs[i]) *outputs[i] = values[i];
        return hr;
    }

private:
    HRESULT GetDevice(HRESULT (CCUDAH264Encoder::*get)(int*), long* device) {
        // Null is refused before the engine is asked, and *device changes on success alone.
        if (!device) return E_POINTER;
        int value = -1;
        const HRESULT hr = (m_engine.*get)(&value);
        if (SUCCEEDED(hr)) *device = value;
        return hr;
    }

    CCUDAH264Encoder m_engine;
};

// The filter's calls on the NVENC engine. The engine works on the input
// type, not on a picture height, and its new segment needs no rate.
class NvencObject final : public NvidiaEngine {
public:
    NvencObject(CVirtualEncoder* owner, HRESULT* hr) : m_engine(owner, hr) {}

    HRESULT CheckInputType(const AM_MEDIA_TYPE* type) override { return m_engine.CheckInputType(type); }
    // Unlike the NVCUVENC engine, this one receives settings and helper together with the media
    // type, before ApplySettings passes them as well.
    HRESULT SetMediaType(int direction, const AM_MEDIA_TYPE* type, const H264EncoderSettings* settings,
                         CPrecisionTimeStampHelperH264* timeStamps) override {
        return m_engine.SetMediaType(direction, type, settings, timeStamps);
    }
    HRESULT ApplySettings(const H264EncoderSettings* settings, int outputKind, LONG, const AM_MEDIA_TYPE* inputType,
                          CPrecisionTimeStampHelperH264* timeStamps) override {
        return m_engine.ApplySettings(settings, outputKind, inputType, timeStamps);
    }
    HRESULT GetSeqBuffer(CBaseBuffer* buffer) override { return m_engine.GetSeqBuffer(buffer); }
    HRESULT StartStreaming() override { return m_engine.StartStreaming(); }
    HRESULT StopStreaming() override { return m_engine.StopStreaming(); }
    HRESULT Receive(IMediaSample* sample) override { return m_engine.Receive(sample); }
    HRESULT EndOfStream() override { return m_engine.EndOfStream(); }
    HRESULT BeginFlush() override { return m_engine.BeginFlush(); }
    HRESULT EndFlush() override { return m_engine.EndFlush(); }
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double) override {
        return m_engine.NewSegment(start, stop);
    }
    HRESULT GetCUDAInfo(long* gpuCount, BSTR* description, long* installedDriver, long* requiredDriver) override {
        // The conversion is still needed here, although the GPU calls below pass long straight
        // through.
        return ReportCudaInfo(m_engine, gpuCount, description, installedDriver, requiredDriver);
    }
    // Device numbers are long in this engine, so no detour like GetDevice is needed, and a null
    // pointer is left to the engine to handle.
    HRESULT GetDesiredGPU(long* device) override { return m_engine.GetDesiredGPU(device); }
    HRESULT SetDesiredGPU(long device) override { return m_engine.SetDesiredGPU(device); }
    HRESULT GetSelectedGPU(long* device) override { return m_engine.GetSelectedGPU(device); }
    HRESULT GetGPUInfo(long device, BSTR* name, BSTR* description, long* usagePercent, long* currentTemp,
                       long* minTemp, long* maxTemp) override {
        return m_engine.GetGPUInfo(device, name, description, usagePercent, currentTemp, minTemp, maxTemp);
    }

private:
    CUDANvenc m_engine;
};

}  // namespace

// Without memory the result is null and no constructor runs, so hr keeps the value it had:
// initialise hr and check the pointer as well. The caller owns the object and must delete it. The
// same holds for the two functions below.
GpuInventory* CreateGpuInventory(HRESULT* hr) { return new (std::nothrow) GpuInventoryObject(hr); }

NvidiaEngine* CreateNvenc(CVirtualEncoder* owner, HRESULT* hr) { return new (std::nothrow) NvencObject(owner, hr); }

NvidiaEngine* CreateCudaH264Encoder(CVirtualEncoder* owner, HRESULT* hr) {
    return new (std::nothrow) CudaH264EncoderObject(owner, hr);
}
