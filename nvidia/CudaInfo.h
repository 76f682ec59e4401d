#pragma once
// The CUDA half of the GPU inventory: the driver, its devices, each device's
// capability text and score, the best device, and the system description of
// IQVH264Encoder::GetCUDAInfo.

#include <windows.h>
#include <oleauto.h>

#include <cstdint>

#include "Buffer.h"
#include "CudaUtils.h"

// The driver version the texts recommend (5.5).
const unsigned kRequiredCudaDriverVersion = 5050;
// The CUDA status the inventory takes for a driver that cannot be bound.
const int kCudaStatusDriverMissing = 801;

class CCUDAInfo : public CCUDAUtils {
public:
    // 0xC06D007E through phr when the driver cannot be bound, E_FAIL when it
    // fails to initialise (after the NVAPI part's own failure, if any).
    explicit CCUDAInfo(HRESULT* phr);

    // The device's section of the capability text (appended to capsText) and
    // its name (into nameText), both optional, and its score: at least 0, or
    // -1 when the status is null or the device cannot be queried (a device
    // that cannot be queried never competes). Scores are 64-bit: the product
    // of clock, cores and load factor of a large board exceeds 32 bits.
    int64_t DisplayGPUCaps(int ordinal, GpuStatus* status, CBuffer* nameText, CBuffer* capsText);
    // Rebuilds the capability text and finds the best device: S_OK, S_FALSE
    // without devices, E_NOTIMPL when no device scored. The caller starts
    // bestScore and bestIndex at -1.
    HRESULT GetGPUCount(int64_t* bestScore, int* bestIndex);
    HRESULT RefreshCapsText();
    // Each pointer is optional.
    HRESULT GetCUDAInfo(int* pGPUCount, BSTR* pszFriendlySystemDescription, unsigned* puInstalledDriverVersion,
                        unsigned* puRequiredDriverVersion);

    int DeviceCount() const { return m_nDeviceCount; }
    int DriverVersion() const { return m_nDriverVersion; }
    const CBuffer& CapsText() const { return m_CapsText; }

protected:
    int m_nDeviceCount = 0;
    int m_nDriverVersion = 0;
    CBuffer m_CapsText;
};
