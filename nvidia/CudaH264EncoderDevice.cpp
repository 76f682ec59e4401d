// The NVCUVENC engine's GPUs: the device texts and scores from NVCUVENC's
// GPU attributes, the choice of device, and the device operations of
// IQVH264Encoder.

#include <cstring>

#include "CudaH264Encoder.h"
#include "Trace.h"
#include "nvidia/CudaDriverApi.h"

namespace {

// An unlisted level gives an empty text, which leaves the line in the device section without a
// value.
const char* OffloadModeText(int level) {
    switch (level) {
        case NVCUVENC_OFFLOAD_CPU_PEL:
            return "CPU: PEL Processing Only";
        case NVCUVENC_OFFLOAD_ME_INTRA:
            return "GPU: Motion Estimation & Intra Prediction";
        case NVCUVENC_OFFLOAD_FULL:
            return "GPU: Full Offload";
    }
    return "";
}

}  // namespace

// Appends one device's section to capsText and returns its score, or -1 when the attributes cannot
// be read. Callers start their best score at -1, so an unreadable device is never chosen. The
// driver version and offload level in the record are overwritten by each device that is read, so
// after a loop they are those of the last one.
int64_t CCUDAH264Encoder::DisplayGPUCaps(int ordinal, NvcuvencGpuRecord* record, GpuStatus* status, CBuffer* nameText,
                                         CBuffer* capsText) {
    if (!status || !record) return -1;
    NvcuvencGpuAttributes attributes;
    memset(&attributes, 0, sizeof(attributes));
    attributes.ordinal = ordinal;
    if (FAILED(GetParamValue(NVVE_GET_GPU_ATTRIBUTES, &attributes))) return -1;
    // Set again after the query, so that the block passed to the status read below carries the
    // ordinal asked for, whatever the query wrote there.
    attributes.ordinal = ordinal;
    // A name that fills the whole array would otherwise let the %s formats read past it.
    attributes.name[sizeof(attributes.name) - 1] = 0;

    int driverVersion = 0;
    if (cuDriverGetVersion(&driverVersion) != CUDA_SUCCESS) driverVersion = 0;
    record->driverVersion = driverVersion;

    const int major = attributes.major, minor = attributes.minor;
    // Major in the high digit, minor in the low hex digit: SM 2.1 becomes 33 (0x21), the key for
    // the core count.
    const int smVersion = major * 16 + minor;
    const int coresPerMultiprocessor = MapSMtoCores(smVersion);
    const int clockKHz = attributes.clockRateKHz;
    const int multiprocessors = attributes.multiprocessors;
    // Whole MHz times cores, widened before multiplying so that the product cannot overflow an
    // int. 1500000 kHz with 14 multiprocessors of 32 cores gives 1500 * 14 * 32 = 672000.
    const int64_t base = static_cast<int64_t>(clockKHz / 1000) * multiprocessors * coresPerMultiprocessor;
    size_t totalBytes = 0;
    // The result is kept and reported only after the section has been appended, so whatever it
    // adds to capsText follows the device's own lines. The size alone decides below whether the
    // memory counts as known.
    const int memoryResult = SafeCuDeviceTotalMem(&totalBytes, ordinal);

    CBuffer section;
    section.Format("\n  GPU Device %d (SM %d.%d) : %s\n", ordinal, major, minor, attributes.name);
    // A driver version of 4020 prints as 4.2: 4020 / 1000 = 4 and (4020 / 10) % 10 = 2.
    section.AppendFormat("\n     Driver Version        \t= %d (%d.%d)", driverVersion, driverVersion / 1000,
                         (driverVersion / 10) % 10);
    if (totalBytes != 0)
        section.AppendFormat("\n     Total Memory          \t= %d MBytes", static_cast<int>(totalBytes >> 20));
    else
        section.AppendFormat("\n     Total Memory          \t= Unknown (display driver is too old)");
    section.AppendFormat("\n     GPU Clock              \t= %4.2f MHz", clockKHz / 1000.0);
    section.AppendFormat("\n     MultiProcessors/Cores \t= %d MPs (%d Cores)", multiprocessors,
                         multiprocessors * coresPerMultiprocessor);
    section.AppendFormat("\n     Maximum Offload Mode  \t= %s", OffloadModeText(attributes.maxOffloadLevel));
    const bool statusRead =
        GetDeviceThermalAndUsageFromAttributes(&attributes, kGpuStatusUsage | kGpuStatusTemperature, status) == S_OK;
    if (statusRead) {
        section.AppendFormat("\n     Usage                           \t= %d%%", status->usagePercent);
        section.AppendFormat("\n     Temperature            \t= %d", status->currentTemp);
    }
    section.AppendFormat("\n");

    // A device whose load cannot be read gets the fixed factor 100, so the 672000 above scores
    // 67200000; otherwise the factor comes from its usage.
    const int64_t score = statusRead ? ScoreFromLoad(status->usagePercent) * base : base * 100;
    if (capsText) capsText->AppendString(&section);
    ReportTotalMemoryResult(memoryResult, ordinal, driverVersion, capsText);
    if (nameText) nameText->Format("%s", attributes.name);
    record->maxOffloadLevel = attributes.maxOffloadLevel;
    return score;
}

// Rebuilds m_CapsText from scratch and finds the device with the highest score. The caller sets
// *bestScore and *bestIndex beforehand, as they change only when a device beats them. No devices
// gives S_FALSE, which FAILED does not catch; devices of which none beats the score give
// E_NOTIMPL.
HRESULT CCUDAH264Encoder::GetGPUCount(NvcuvencGpuRecord* record, int64_t* bestScore, int* bestIndex) {
    const HRESULT hr = GetParamValue(NVVE_GET_GPU_COUNT, &record->gpuCount);
    if (FAILED(hr) || record->gpuCount <= 0) {
        m_CapsText.Format("No CUDA GPUs were detected\n\nThis computer is not capable of using NVIDIA CUDA Hardware "
                          "Acceleration");
        m_nCapsTextBase = m_CapsText.Length();
        record->gpuCount = 0;
        return FAILED(hr) ? hr : S_FALSE;
    }
    m_CapsText.Format("CUDA GPU Count = %d\n", record->gpuCount);
    bool found = false;
    for (int ordinal = 0; ordinal < record->gpuCount; ++ordinal) {
        GpuStatus scratch = {};
        const int64_t score = DisplayGPUCaps(ordinal, record, &scratch, nullptr, &m_CapsText);
        // Strictly greater: among equal scores the lowest ordinal stays.
        if (score > *bestScore) {
            *bestScore = score;
            *bestIndex = ordinal;
            found = true;
        }
    }
    // Marks the end of the device sections, where WriteSelectedDeviceLine cuts the text before it
    // appends.
    m_nCapsTextBase = m_CapsText.Length();
    if (!found) {
        Trace("\nGetGPUCount: Could not find a device with the correct version!");
        return E_NOTIMPL;
    }
    return S_OK;
}

void CCUDAH264Encoder::WriteSelectedDeviceLine() {
    // One selected-device line, however often the device is chosen again.
    if (m_nCapsTextBase > 0 && m_nCapsTextBase <= m_CapsText.Length()) m_CapsText.SetLength(m_nCapsTextBase);
    m_CapsText.AppendFormat("\n\nSelected device %d%s\n\nThis computer is capable of using NVIDIA CUDA Hardware "
                            "Acceleration",
                            m_nSelectedGPU, m_nSelectedGPU == m_nDesiredGPU ? "" : " (AutoSelect)");
}

// Picks the device and forces it on the current encoder. The choice lives in that encoder, so a
// rebuilt one needs it again, which InitCodec sees to. With no valid wish the GPUs are enumerated
// afresh on each call, so an automatic choice follows their load at that moment.
HRESULT CCUDAH264Encoder::CalculateSelectedGPU() {
    if (m_nDesiredGPU >= 0 && m_nDesiredGPU < m_GpuRecord.gpuCount) {
        m_nSelectedGPU = m_nDesiredGPU;
    } else {
        int64_t bestScore = -1;
        int bestIndex = -1;
        const HRESULT hr = GetGPUCount(&m_GpuRecord, &bestScore, &bestIndex);
        if (FAILED(hr)) return hr;
        // The S_FALSE of an empty machine passed the test above, so the count is checked
        // separately.
        if (m_GpuRecord.gpuCount == 0) return ORMM_E_CUDA_DEVICE_NOT_AVAILABLE;
        // The wish is tested again against the fresh count. On the first run the stored count is
        // 0, so a wish for device 1 fails the first test, yet is honoured here once two GPUs are
        // found.
        if (m_nDesiredGPU >= 0 && m_nDesiredGPU < m_GpuRecord.gpuCount) {
            m_nSelectedGPU = m_nDesiredGPU;
        } else {
            m_nSelectedGPU = bestIndex;
            if (m_nDesiredGPU >= m_GpuRecord.gpuCount)
                Trace("\nCCUDAH264Encoder.CalculateSelectedGPU: desiredGPU=%d but is not valid (should be 0..%d). "
                      "override it to %d",
                      m_nDesiredGPU, m_GpuRecord.gpuCount - 1, bestIndex);
        }
    }
    WriteSelectedDeviceLine();
    // SetParamValue takes a non-const pointer; the copy keeps m_nSelectedGPU out of its reach.
    int selected = m_nSelectedGPU;
    return SetParamValue(NVVE_FORCE_GPU_SELECTION, &selected);
}

HRESULT CCUDAH264Encoder::BuildCUDAInfoText() {
    // Enumerating into a scratch record leaves the count and driver version in m_GpuRecord, which
    // the range checks and GetCUDAInfo rely on, as they were.
    NvcuvencGpuRecord scratch;
    memset(&scratch, 0, sizeof(scratch));
    int64_t bestScore = -1;
    int bestIndex = -1;
    const HRESULT hr = GetGPUCount(&scratch, &bestScore, &bestIndex);
    if (FAILED(hr)) return hr;
    if (!(m_nDesiredGPU >= 0 && m_nDesiredGPU < m_GpuRecord.gpuCount)) m_nSelectedGPU = bestIndex;
    WriteSelectedDeviceLine();
    return S_OK;
}

// -1 stands for automatic selection.
HRESULT CCUDAH264Encoder::GetDesiredGPU(int* device) {
    if (!device) return E_POINTER;
    *device = m_nDesiredGPU;
    return S_OK;
}

HRESULT CCUDAH264Encoder::GetSelectedGPU(int* device) {
    if (!device) return E_POINTER;
    *device = m_nSelectedGPU;
    return S_OK;
}

HRESULT CCUDAH264Encoder::SetDesiredGPU(int device) {
    CAutoLock control(&m_ControlSection);
    // With two GPUs, 2 is refused as not available and -2 as invalid, while -1 returns to
    // automatic selection. With none, only -1 gets through.
    if (device >= m_GpuRecord.gpuCount) return ORMM_E_CUDA_DEVICE_NOT_AVAILABLE;
    if (device < -1) return E_INVALIDARG;
    if (device == m_nDesiredGPU) return S_OK;
    // Stored before the rebuild, because RecreateEncoder reaches CalculateSelectedGPU through
    // InitCodec, and that reads it.
    m_nDesiredGPU = device;
    // A running encoder stays on its device: the next start rebuilds the
    // encoder, which selects the new one.
    if (m_nState == 3) return S_OK;
    // FALSE because only the control section is held here; the engine lock is taken inside, where
    // the old encoder is detached.
    return RecreateEncoder(FALSE);
}

HRESULT CCUDAH264Encoder::GetGPUInfo(int device, BSTR* pszDeviceName, BSTR* pszFriendlyDeviceDescription,
                                     int* pUsagePercentage, int* pCurTemp, int* pMinTemp, int* pMaxTemp) {
    CAutoLock control(&m_ControlSection);
    if (device < 0 || device >= m_GpuRecord.gpuCount) return ORMM_E_CUDA_DEVICE_NOT_AVAILABLE;
    // DisplayGPUCaps writes the driver version and offload level into its record; a scratch one
    // keeps this query from changing the engine's.
    NvcuvencGpuRecord scratch;
    memset(&scratch, 0, sizeof(scratch));
    GpuStatus status = {};
    CBuffer name, description;
    // Only -1 means failure; a score of 0 is still a device that was read.
    if (DisplayGPUCaps(device, &scratch, &status, &name, &description) == -1) return E_FAIL;
    HRESULT hr = S_OK;
    // A failed name conversion skips the description, but the numbers below are written all the
    // same. Each output pointer may be null.
    if (pszDeviceName) hr = name.ToBSTR(pszDeviceName, CP_ACP);
    if (pszFriendlyDeviceDescription && SUCCEEDED(hr)) hr = description.ToBSTR(pszFriendlyDeviceDescription, CP_ACP);
    if (pUsagePercentage) *pUsagePercentage = status.usagePercent;
    if (pCurTemp) *pCurTemp = status.currentTemp;
    if (pMinTemp) *pMinTemp = status.minTemp;
    if (pMaxTemp) *pMaxTemp = status.maxTemp;
    return hr;
}

HRESULT CCUDAH264Encoder::GetCUDAInfo(int* pGPUCount, BSTR* pszFriendlySystemDescription,
                                      unsigned* puInstalledDriverVersion, unsigned* puRequiredDriverVersion) {
    CAutoLock control(&m_ControlSection);
    Trace("\nGetCUDAInfo: GPUCount = %d", m_GpuRecord.gpuCount);
    if (pGPUCount) *pGPUCount = m_GpuRecord.gpuCount;
    if (pszFriendlySystemDescription) {
        // The result can be ignored: on its failure paths GetGPUCount has already put a text into
        // m_CapsText, and that is what the caller receives.
        BuildCUDAInfoText();
        const HRESULT hr = m_CapsText.ToBSTR(pszFriendlySystemDescription, CP_ACP);
        if (FAILED(hr)) return hr;
    }
    // The version recorded when the engine last enumerated for a selection, 0 if the driver gave
    // none.
    if (puInstalledDriverVersion) *puInstalledDriverVersion = static_cast<unsigned>(m_GpuRecord.driverVersion);
    if (puRequiredDriverVersion) *puRequiredDriverVersion = kRequiredCudaDriverVersion;
    return S_OK;
}
