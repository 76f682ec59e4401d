#pragma once
// The product module's encoder filter in a Wine graph over the NVIDIA
// runtime doubles. The module binds each runtime once and keeps it for the
// life of the process, so every case that chooses its runtimes runs in a
// process of its own (ctest runs each case so).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComFixture.h"
#include "EncoderTestFixture.h"

namespace nvidiafilter {

using encodertest::EncoderGraph;

// Whether any NVIDIA runtime, double or not, is loaded in this process.
inline bool AnyNvidiaRuntimeLoaded() {
    for (const wchar_t* name : {L"nvcuda.dll", L"nvapi.dll", L"nvEncodeAPI.dll", L"nvcuvenc.dll"})
        if (GetModuleHandleW(name)) return true;
    return false;
}

// The NAL units of a sample (header byte first): start codes, or 4-byte
// lengths. A length-prefixed sample that does not parse gives one empty unit.
inline std::vector<std::vector<BYTE>> NalUnits(const std::vector<BYTE>& bytes, bool lengthPrefixed) {
    std::vector<std::vector<BYTE>> units;
    if (!lengthPrefixed) {
        for (const encodertest::NalUnit& unit : encodertest::SplitAnnexB(bytes)) units.push_back(unit.bytes);
        return units;
    }
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = bytes.size() - i < 4 ? 0
                                               : (size_t(bytes[i]) << 24) | (size_t(bytes[i + 1]) << 16) |
                                                     (size_t(bytes[i + 2]) << 8) | bytes[i + 3];
        i += 4;
        if (n == 0 || i > bytes.size() || n > bytes.size() - i) return {{}};
        units.emplace_back(bytes.begin() + i, bytes.begin() + i + n);
        i += n;
    }
    return units;
}

inline int NalType(const std::vector<BYTE>& unit) { return unit.empty() ? -1 : unit[0] & 0x1F; }

inline bool HasIdrSlice(const std::vector<BYTE>& bytes, bool lengthPrefixed) {
    for (const std::vector<BYTE>& unit : NalUnits(bytes, lengthPrefixed))
        if (NalType(unit) == 5) return true;
    return false;
}

// Settings of the tests' streams on the NVIDIA path: I and P pictures,
// CAVLC, constant QP, the NVIDIA engines enabled.
inline HRESULT UseNvidiaSettings(IQVH264Encoder* control, LONG outputFormat, LONG iFrameInterval) {
    HRESULT hr = encodertest::UseTestSettings(control, outputFormat, iFrameInterval);
    if (SUCCEEDED(hr)) hr = control->put_EnableCompressionEngine(H264COMPRESSIONENGINE_CUDA_HARDWARE, VARIANT_TRUE);
    return hr;
}

inline bool HasNvidiaEngine(IQVH264Encoder* control) {
    eH264CAPABILITY capability = H264CAPABILITY_SOFTWARE;
    return SUCCEEDED(control->get_Capability(&capability)) && (capability & H264CAPABILITY_CUDA) != 0;
}

}  // namespace nvidiafilter
