// The NVENC engine's device choice: the CUDA driver, the device test, the
// choice of device, the CUDA context and the NVENC session on it, and the
// GPU operations of IQVH264Encoder.

#include <cstring>
#include <new>

#include "CudaNvenc.h"
#include "Trace.h"
#include "nvidia/CudaDriverApi.h"

// Counts the CUDA devices, settles which one encodes, and keeps a CUDA context there for the NVENC
// session. InitCuda makes a first context; InitNvEnc later has CalculateSelectedGPU take the
// requested ordinal or the best scored one, moves the context if it sits elsewhere, and then opens
// the session on it. The methods share m_nGPUCount, m_nDesiredGPU for the request, m_nSelectedGPU
// for the choice and m_nCudaDevice for the ordinal that owns the context. ChooseDevice fails on a
// count of zero, so the devices must be counted first.
int CUDANvenc::InitCuda(int device) {
    m_nGPUCount = 0;
    CUresult result = cuInit(0);
    if (result == CUDA_SUCCESS) {
        result = cuDeviceGetCount(&m_nGPUCount);
        if (result != CUDA_SUCCESS && !IsCudaBindingFailure(result))
            Trace("cuDeviceGetCount error:0x%x\n", static_cast<unsigned>(result));
    } else if (!IsCudaBindingFailure(result)) {
        Trace("cuInit error:0x%x\n", static_cast<unsigned>(result));
    }
    if (IsCudaBindingFailure(result))
        Trace("\n  CUDANvenc::InitCuda: An exception occurred calling cuInit. Return NV_ENC_ERR_NO_ENCODE_DEVICE");
    if (result != CUDA_SUCCESS) {
        // A failed count query may have left a value behind; zero makes ChooseDevice report that
        // no device is available.
        m_nGPUCount = 0;
        return NV_ENC_ERR_NO_ENCODE_DEVICE;
    }

    int status = NV_ENC_ERR_NO_ENCODE_DEVICE;
    if (device < 0) {
        // The first usable device, and no further than the last one.
        for (int ordinal = 0; ordinal < m_nGPUCount && status != 0; ++ordinal) {
            status = CreateCudaContext(ordinal);
            if (status == 0) device = ordinal;
        }
    } else {
        if (static_cast<unsigned>(device) > static_cast<unsigned>(m_nGPUCount - 1)) {
            Trace("Invalid Device Id = %d\n", device);
            return NV_ENC_ERR_INVALID_ENCODERDEVICE;
        }
        status = CreateCudaContext(device);
    }
    if (status == 0)
        Trace("\n  CUDA device %d initialized successfully", device);
    else
        Trace("\n  Failed to initialize CUDA device %d", device);
    return status;
}

// Returns 0 for a usable device and 1 for a failed query or a GPU that is too old, so callers
// compare with 0 and must not read the result as a BOOL. The handle is written to *device before
// the capability test, so it can be set even when the result is 1.
int CUDANvenc::CheckNvencCapability(CUdevice* device, int ordinal) {
    CUresult result = cuDeviceGet(device, ordinal);
    if (result != CUDA_SUCCESS) {
        Trace("cuDeviceGet error:0x%x\n", static_cast<unsigned>(result));
        return 1;
    }
    int major = 0, minor = 0;
    result = cuDeviceComputeCapability(&major, &minor, *device);
    if (result != CUDA_SUCCESS) {
        Trace("cuDeviceComputeCapability error:0x%x\n", static_cast<unsigned>(result));
        return 1;
    }
    // Major and minor are packed as two hex digits: capability 3.0 gives 3 * 16 + 0 = 0x30 and
    // passes, 2.1 gives 0x21 and is refused.
    if (major * 16 + minor < 0x30) {
        Trace("GPU %d does not have NVENC capabilities exiting\n", ordinal);
        return 1;
    }
    return 0;
}

// Replaces the engine's context with one on the given ordinal and returns 0 on success. The device
// is tested first, so an unusable ordinal leaves the existing context alone. A session on the old
// context must be closed by the caller beforehand, as CalculateSelectedGPU does.
int CUDANvenc::CreateCudaContext(int ordinal) {
    CUdevice device = 0;
    const int capable = CheckNvencCapability(&device, ordinal);
    if (capable != 0) return capable;
    if (m_cuContext) {
        const CUresult result = cuCtxDestroy_v2(m_cuContext);
        if (result != CUDA_SUCCESS) Trace("cuCtxDestroy error:0x%x\n", static_cast<unsigned>(result));
        // The handle and its ordinal are reset together even if the destroy failed, so that a
        // failing create below cannot leave m_nCudaDevice naming a device without a context.
        m_cuContext = nullptr;
        m_nCudaDevice = -1;
    }
    CUresult result = cuCtxCreate_v2(&m_cuContext, 0, device);
    if (result != CUDA_SUCCESS) {
        Trace("cuCtxCreate error:0x%x\n", static_cast<unsigned>(result));
        m_cuContext = nullptr;
        return 1;
    }
    m_nCudaDevice = ordinal;
    // The context is not left current on the calling thread.
    CUcontext popped = nullptr;
    // cuCtxCreate makes the new context current on the thread that calls it, hence the pop.
    result = cuCtxPopCurrent_v2(&popped);
    if (result != CUDA_SUCCESS) {
        Trace("cuCtxPopCurrent error:0x%x\n", static_cast<unsigned>(result));
        return 1;
    }
    return 0;
}

// The caller seeds *bestScore with the score to beat. The comparison is strict, so on equal scores
// the lower ordinal wins, and with the seed of -1 from ChooseDevice a device whose caps query
// returned -1 is passed over.
HRESULT CUDANvenc::FindBestNvencDevice(int64_t* bestScore, int* bestOrdinal) {
    *bestOrdinal = -1;
    for (int ordinal = 0; ordinal < m_nGPUCount; ++ordinal) {
        GpuStatus status = {};
        const int64_t score = DisplayGPUCaps(ordinal, &status, nullptr, nullptr);
        CUdevice device = 0;
        if (CheckNvencCapability(&device, ordinal) == 0 && score > *bestScore) {
            *bestScore = score;
            *bestOrdinal = ordinal;
        }
    }
    if (*bestOrdinal < 0) {
        Trace("\nGetGPUCount: Could not find a device with the correct version!");
        return E_NOTIMPL;
    }
    return S_OK;
}

HRESULT CUDANvenc::ChooseDevice(int* device) {
    if (m_nGPUCount == 0) return ORMM_E_CUDA_DEVICE_NOT_AVAILABLE;
    // A request of -1, or one beyond the current count, falls through to the scoring instead of
    // failing.
    if (m_nDesiredGPU >= 0 && m_nDesiredGPU < m_nGPUCount) {
        *device = m_nDesiredGPU;
        return S_OK;
    }
    int64_t bestScore = -1;
    return FindBestNvencDevice(&bestScore, device);
}

HRESULT CUDANvenc::CalculateSelectedGPU() {
    int device = -1;
    const HRESULT hr = ChooseDevice(&device);
    if (FAILED(hr)) return hr;
    m_nSelectedGPU = device;
    // When the context already sits on the chosen device it is kept, along with any session on it.
    if (m_nSelectedGPU != m_nCudaDevice) {
        // The session lives on the context that is about to go: it goes first.
        if (m_pNvHWEncoder && m_pNvHWEncoder->HasSession()) {
            DeinitEncoder();
            m_nState = 0;
        }
        if (CreateCudaContext(m_nSelectedGPU) != 0) return E_FAIL;
    }
    return S_OK;
}

// Fills m_InputFormats with the raw format values, 4 bytes each, so 5 formats take 20 bytes. The
// list was cleared first and its length is set after a successful query, so a failure here does
// not stop InitNvEnc. The bound of 1024 keeps the byte count at 4096 or less.
void CUDANvenc::QueryInputFormats() {
    uint32_t count = 0;
    m_InputFormats.Clear();
    if (m_pNvHWEncoder->NvEncGetInputFormatCount(NV_ENC_CODEC_H264_GUID, &count) != NV_ENC_SUCCESS || count == 0 ||
        count > 1024 || !m_InputFormats.Reserve(static_cast<int>(count * 4)))
        return;
    uint32_t returned = 0;
    if (m_pNvHWEncoder->NvEncGetInputFormats(NV_ENC_CODEC_H264_GUID,
                                             reinterpret_cast<NV_ENC_BUFFER_FORMAT*>(m_InputFormats.Data()), count,
                                             &returned) == NV_ENC_SUCCESS)
        m_InputFormats.SetLength(static_cast<int>((returned < count ? returned : count) * 4));
}

HRESULT CUDANvenc::InitNvEnc() {
    // The device is chosen before the session opens, so that the session
    // sits on the context it is used with.
    HRESULT hr = CalculateSelectedGPU();
    if (FAILED(hr)) return hr;
    if (!m_pNvHWEncoder) return E_UNEXPECTED;
    NVENCSTATUS status = m_pNvHWEncoder->Initialize(m_cuContext, NV_ENC_DEVICE_TYPE_CUDA);
    if (status != NV_ENC_SUCCESS) {
        Trace("\nm_pNvHWEncoder->Initialize failed 0x%x", static_cast<unsigned>(status));
        return E_FAIL;
    }
    status = m_pNvHWEncoder->ValidateEncodeGUID(NV_ENC_CODEC_H264_GUID);
    if (status != NV_ENC_SUCCESS) {
        Trace("codec not supported \n");
        return E_FAIL;
    }
    QueryInputFormats();
    return S_OK;
}

HRESULT CUDANvenc::GetDesiredGPU(long* device) {
    if (!device) return E_POINTER;
    *device = m_nDesiredGPU;
    return S_OK;
}

HRESULT CUDANvenc::GetSelectedGPU(long* device) {
    if (!device) return E_POINTER;
    *device = m_nSelectedGPU;
    return S_OK;
}

// Takes an ordinal below the device count, or -1 to leave the choice to the scoring. With two
// GPUs, -1, 0 and 1 are accepted, 2 is reported as not available and -2 as an invalid argument.
// Asking for the current value again changes nothing and rebuilds nothing.
HRESULT CUDANvenc::SetDesiredGPU(long device) {
    if (device >= m_nGPUCount) return ORMM_E_CUDA_DEVICE_NOT_AVAILABLE;
    if (device < -1) return E_INVALIDARG;
    CAutoLock control(&m_ControlSection);
    if (device == m_nDesiredGPU) return S_OK;
    m_nDesiredGPU = static_cast<int>(device);
    // A running engine keeps its device until the next start: tearing the
    // session down under the streaming and output threads would pull their
    // buffers away.
    if (m_nState == 3) {
        m_bDeviceChangePending = 1;
        return S_OK;
    }
    return RecreateEncoder(FALSE);
}

HRESULT CUDANvenc::GetGPUInfo(long device, BSTR* name, BSTR* description, long* usagePercent, long* currentTemp,
                              long* minTemp, long* maxTemp) {
    if (device < 0 || device >= m_nGPUCount) return ORMM_E_CUDA_DEVICE_NOT_AVAILABLE;
    GpuStatus status = {};
    CBuffer nameText, capsText;
    // A score of -1 marks a failed query; other scores are not needed here, just the texts and the
    // status filled on the way.
    if (DisplayGPUCaps(static_cast<int>(device), &status, &nameText, &capsText) == -1) return E_FAIL;
    HRESULT hr = S_OK;
    if (name) hr = nameText.ToBSTR(name, CP_ACP);
    if (description && SUCCEEDED(hr)) hr = capsText.ToBSTR(description, CP_ACP);
    // Each output is optional, and the numbers are written even if a string conversion failed.
    if (usagePercent) *usagePercent = status.usagePercent;
    if (currentTemp) *currentTemp = status.currentTemp;
    if (minTemp) *minTemp = status.minTemp;
    if (maxTemp) *maxTemp = status.maxTemp;
    return hr;
}
