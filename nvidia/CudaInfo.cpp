/*
 * Asks the CUDA driver about the installed GPUs and turns the answers into a description text and
 * a numeric score for each device. The constructor initialises the driver and stores the device
 * count and driver version, which the other methods then read. GetGPUCount rewrites the shared
 * text m_CapsText and calls DisplayGPUCaps for each ordinal, which appends a section and returns
 * the score used to pick the best device. GetCUDAInfo has that text rebuilt through
 * RefreshCapsText before it hands it out as a BSTR.
 */
#include "CudaInfo.h"

#include <cstring>

#include "Trace.h"
#include "nvidia/CudaDriverApi.h"

CCUDAInfo::CCUDAInfo(HRESULT* phr) : CCUDAUtils(phr) {
    int status = cuInit(0);
    if (status == CUDA_SUCCESS) {
        // Their own results are not examined: a failure leaves the values 0.
        cuDeviceGetCount(&m_nDeviceCount);
        cuDriverGetVersion(&m_nDriverVersion);
    }
    // A driver that cannot be bound counts as status 801.
    if (IsCudaBindingFailure(status)) status = kCudaStatusDriverMissing;
    if (status != CUDA_SUCCESS) {
        Trace("\nCCUDAInfo(): cuInit or cuDeviceGetCount() failed error: %d", status);
        // A count of 0 sends GetGPUCount down its no-device path, so no device query follows a
        // failed initialisation.
        m_nDeviceCount = 0;
        m_nDriverVersion = 0;
        // phr is written only on failure, so a result the base class left there survives a
        // successful start.
        if (phr) *phr = status == kCudaStatusDriverMissing ? kLazyModuleNotFound : E_FAIL;
    }
}

int64_t CCUDAInfo::DisplayGPUCaps(int ordinal, GpuStatus* status, CBuffer* nameText, CBuffer* capsText) {
    if (!status) return -1;
    CUdevice device = 0;
    int major = 0, minor = 0;
    CUresult result = cuDeviceGet(&device, ordinal);
    // Each query runs only while the one before it succeeded, so the first error code is the one
    // that gets traced.
    if (result == CUDA_SUCCESS) result = cuDeviceGetAttribute(&major, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, device);
    if (result == CUDA_SUCCESS) result = cuDeviceGetAttribute(&minor, CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR, device);
    // The major number goes into the high hexadecimal digit: 3.5 becomes 3 * 16 + 5 = 53 = 0x35.
    // The comparison with 0x30 below relies on this form.
    const int smVersion = major * 16 + minor;
    const int coresPerMultiprocessor = result == CUDA_SUCCESS ? MapSMtoCores(smVersion) : 0;
    char name[256] = {};
    if (result == CUDA_SUCCESS) result = cuDeviceGetName(name, 255, device);
    if (result != CUDA_SUCCESS) {
        // The result is no score: it would compete with the real ones.
        Trace("\nCCUDAInfo::DisplayGPUCaps: device %d cannot be queried: %d (%s)", ordinal, result,
              GetCudaErrorString(result));
        return -1;
    }
    name[255] = 0;

    CUdevprop properties;
    memset(&properties, 0, sizeof(properties));
    // From here on a failing query no longer rejects the device. Zeroed properties give clock 0
    // and score 0, which still beats a starting best score of -1.
    if (cuDeviceGetProperties(&properties, device) != CUDA_SUCCESS) memset(&properties, 0, sizeof(properties));
    const int clockKHz = properties.clockRate;
    int multiprocessors = 1;
    if (cuDeviceGetAttribute(&multiprocessors, CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT, device) != CUDA_SUCCESS)
        multiprocessors = 1;
    // Whole MHz times the total number of cores, widened to 64 bits before the first
    // multiplication. With 1,000,000 kHz, 8 multiprocessors and 192 cores each this is 1000 * 8 *
    // 192 = 1,536,000.
    const int64_t base = static_cast<int64_t>(clockKHz / 1000) * multiprocessors * coresPerMultiprocessor;
    size_t totalBytes = 0;
    const int memoryResult = SafeCuDeviceTotalMem(&totalBytes, ordinal);

    CBuffer section;
    section.Format("\n  GPU Device %d (SM %d.%d) : %s", ordinal, major, minor, name);
    section.AppendFormat("\n     GPU Capability        \t= %d.%d (NVENC %s)", major, minor,
                         smVersion >= 0x30 ? "Available" : "Not Available");
    // The version number is major * 1000 + minor * 10, so 5050 prints as 5.5.
    section.AppendFormat("\n     Driver Version        \t= %d (%d.%d)", m_nDriverVersion, m_nDriverVersion / 1000,
                         (m_nDriverVersion / 10) % 10);
    if (totalBytes != 0)
        section.AppendFormat("\n     Total Memory          \t= %d MBytes", static_cast<int>(totalBytes >> 20));
    else
        section.AppendFormat("\n     Total Memory          \t= Unknown (display driver is too old)");
    section.AppendFormat("\n     GPU Clock              \t= %4.2f MHz", clockKHz / 1000.0);
    section.AppendFormat("\n     MultiProcessors/Cores \t= %d MPs (%d Cores)", multiprocessors,
                         multiprocessors * coresPerMultiprocessor);
    // The shift by 10 passes the memory in KB, and the clock goes in as MHz.
    const bool statusRead = GetDeviceThermalAndUsage(ordinal, static_cast<unsigned>(totalBytes >> 10), name,
                                                     clockKHz / 1000, smVersion, multiprocessors,
                                                     kGpuStatusUsage | kGpuStatusTemperature, status) == S_OK;
    if (statusRead) {
        section.AppendFormat("\n     Usage                           \t= %d%%", status->usagePercent);
        section.AppendFormat("\n     Temperature            \t= %d", status->currentTemp);
    }
    section.AppendFormat("\n");

    // A device whose load cannot be read gets the fixed factor 100 and so stays in the comparison.
    const int64_t score = statusRead ? ScoreFromLoad(status->usagePercent) * base : base * 100;
    if (capsText) capsText->AppendString(&section);
    // Called after the section is appended, so whatever it adds to the text follows this device's
    // section.
    ReportTotalMemoryResult(memoryResult, ordinal, m_nDriverVersion, capsText);
    if (nameText) nameText->Format("%s", name);
    return score;
}

HRESULT CCUDAInfo::GetGPUCount(int64_t* bestScore, int* bestIndex) {
    if (m_nDeviceCount == 0) {
        m_CapsText.Format("No CUDA GPUs were detected\n\nThis computer is not capable of using NVIDIA CUDA Hardware "
                          "Acceleration");
        return S_FALSE;
    }
    m_CapsText.Format("CUDA GPU Count = %d\n", m_nDeviceCount);
    if (IsDllLoadable(L"nvcuvenc.dll"))
        m_CapsText.AppendFormat("\n NVCUVENC compression is available!\n");
    else
        m_CapsText.AppendFormat("\n NVCUVENC.DLL is missing - NVCUVENC compression is not available!\n");
    bool found = false;
    for (int ordinal = 0; ordinal < m_nDeviceCount; ++ordinal) {
        GpuStatus scratch = {};
        const int64_t score = DisplayGPUCaps(ordinal, &scratch, nullptr, &m_CapsText);
        // The strict comparison lets the lower ordinal win a tie: two devices with equal scores
        // give the first one.
        if (score > *bestScore) {
            *bestScore = score;
            *bestIndex = ordinal;
            found = true;
        }
    }
    if (!found) {
        Trace("\nGetGPUCount: Could not find a device with the correct version!");
        return E_NOTIMPL;
    }
    return S_OK;
}

HRESULT CCUDAInfo::RefreshCapsText() {
    int64_t bestScore = -1;
    int bestIndex = -1;
    const HRESULT hr = GetGPUCount(&bestScore, &bestIndex);
    // S_FALSE becomes S_OK, because a computer without devices still has a valid text.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CCUDAInfo::GetCUDAInfo(int* pGPUCount, BSTR* pszFriendlySystemDescription, unsigned* puInstalledDriverVersion,
                               unsigned* puRequiredDriverVersion) {
    Trace("\nGetCUDAInfo: GPUCount = %d", m_nDeviceCount);
    if (pGPUCount) *pGPUCount = m_nDeviceCount;
    if (pszFriendlySystemDescription) {
        // The result is not needed here: GetGPUCount writes a text on each of its paths, also
        // without devices or without a score.
        RefreshCapsText();
        const HRESULT hr = m_CapsText.ToBSTR(pszFriendlySystemDescription, CP_ACP);
        // On this way out the count is already stored, but the two version outputs are not.
        if (FAILED(hr)) return hr;
    }
    if (puInstalledDriverVersion) *puInstalledDriverVersion = static_cast<unsigned>(m_nDriverVersion);
    if (puRequiredDriverVersion) *puRequiredDriverVersion = kRequiredCudaDriverVersion;
    return S_OK;
}
