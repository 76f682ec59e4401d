/*
 * Stands in for the host of the encoder so that tests can drive it without a filter graph. Input
 * and output types go through the base class's CheckMediaType and are kept here, where the base
 * class reads them back through the hooks. Coded pictures arrive in OnEncodedFrame on the worker
 * thread, which passes a gate event, copies the engine's output into a unit and stores it under a
 * lock for the test thread to fetch. The NAL splitters at the end turn the three stream layouts
 * into comparable lists of units.
 */
#include "EncoderFrontEnd.h"

#include <cstring>

#include "MediaTypeUtilities.h"

namespace frontend {

// The process ID in the path keeps test processes that run side by side apart. If the key cannot
// be created, key_ stays null.
ScratchSettingsRoot::ScratchSettingsRoot()
    : path_(L"Software\\FilterFrontEndTests\\" + std::to_wstring(GetCurrentProcessId())) {
    RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
}

ScratchSettingsRoot::~ScratchSettingsRoot() {
    if (key_) RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    // RegDeleteKeyW refuses a key that still has subkeys, so the shared parent goes only when no
    // other test process has a key under it.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\FilterFrontEndTests");
}

const GUID& InputSubtype(LONG format) {
    // The function returns a reference, so the built GUIDs need static storage. Each format has
    // its own slot, and a later call for another format does not change an earlier result.
    static GUID fourccs[8];
    switch (format) {
        case INPUT_RGB24: return MEDIASUBTYPE_RGB24;
        case INPUT_RGB32: return MEDIASUBTYPE_RGB32;
        case INPUT_YV12: return fourccs[3] = FourccSubtype(MAKEFOURCC('Y', 'V', '1', '2'));
        case INPUT_YUY2: return fourccs[4] = FourccSubtype(MAKEFOURCC('Y', 'U', 'Y', '2'));
        case INPUT_UYVY: return fourccs[5] = FourccSubtype(MAKEFOURCC('U', 'Y', 'V', 'Y'));
        case INPUT_I420: return fourccs[6] = FourccSubtype(MAKEFOURCC('I', '4', '2', '0'));
        case INPUT_NV12: return fourccs[7] = FourccSubtype(MAKEFOURCC('N', 'V', '1', '2'));
        default: return GUID_NULL;
    }
}

VIDEOINFOHEADER InputVideoInfo(LONG format, LONG width, LONG signedHeight, REFERENCE_TIME avgTimePerFrame) {
    VIDEOINFOHEADER info = {};
    info.AvgTimePerFrame = avgTimePerFrame;
    BITMAPINFOHEADER& b = info.bmiHeader;
    b.biSize = sizeof b;
    b.biWidth = width;
    b.biHeight = signedHeight;
    b.biPlanes = 1;
    // The sign of the height only tells the row order and stays in biHeight; the image size needs
    // the absolute value, so -480 and 480 give the same size.
    const LONG height = signedHeight < 0 ? -signedHeight : signedHeight;
    b.biSizeImage = static_cast<DWORD>(InputFrameBytes(format, width, height));
    return info;
}

// The gate is a manual-reset event that starts open: deliveries run through until HoldDeliveries
// closes it, and one SetEvent lets all later ones pass.
FrontEnd::FrontEnd(HKEY settingsRoot)
    : CBaseH264Encoder(settingsRoot), gate_(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}

FrontEnd::~FrontEnd() {
    // The worker calls into this object: it ends before this part goes.
    SetEvent(gate_);
    // The gate must already be open here, because a worker held in OnEncodedFrame waits without a
    // time limit and could not end.
    WorkerStop();
    CloseHandle(gate_);
}

HRESULT FrontEnd::OnSettingsChanged() {
    ++settingsChanges;
    return S_OK;
}

const GUID* FrontEnd::GetOutputMediaSubType() { return outputConnected ? &output.subtype : nullptr; }

const AM_MEDIA_TYPE* FrontEnd::GetOutputMediaType() { return outputConnected ? &output : nullptr; }

HRESULT FrontEnd::OnEncodedFrame() {
    // Counted before the wait, so that WaitForDeliveriesBegun also sees a delivery that is being
    // held.
    InterlockedIncrement(&begun_);
    WaitForSingleObject(gate_, INFINITE);
    SWE::MediaData& out = m_engine.m_output;
    EncodedUnit unit;
    // One entry is taken per delivery, which pairs times with pictures by order alone; skipping a
    // Pop would shift the times of all later units.
    unit.times = m_timeStamps.Pop();
    unit.frameType = out.m_FrameType;
    if (m_settings.NalPrefixMode == NAL_PREFIX_RTP) {
        for (int32_t i = 0; i < out.m_Packets.Count(); ++i) {
            const auto& p = out.m_Packets[i];
            unit.packets.emplace_back(p.m_pPacket, p.m_pPacket + p.m_PacketSize);
        }
    } else {
        unit.data.assign(out.GetDataPointer(), out.GetDataPointer() + out.GetDataSize());
    }
    // The engine's output is emptied after copying, so the next picture does not carry this one's
    // bytes or packets.
    out.m_Packets.Clear();
    out.SetDataSize(0);
    CAutoLock lock(&lock_);
    // With failFrom_ at 1, delivery 0 succeeds and delivery 1 fails. The failed unit is stored as
    // well, so it appears in UnitCount.
    const bool fail = deliveries_++ >= failFrom_;
    units_.push_back(std::move(unit));
    return fail ? failure_ : S_OK;
}

HRESULT FrontEnd::SetInput(LONG format, LONG width, LONG signedHeight, REFERENCE_TIME avgTimePerFrame) {
    input = InputVideoInfo(format, width, signedHeight, avgTimePerFrame);
    inputFormat = format;
    return CheckMediaType(0, &MEDIATYPE_Video, &InputSubtype(format), &FORMAT_VideoInfo,
                          reinterpret_cast<const BYTE*>(&input), sizeof input);
}

HRESULT FrontEnd::ConnectOutput(LONG position) {
    CMediaType type;
    HRESULT hr = GetMediaType(position, &MEDIATYPE_Video, &FORMAT_VideoInfo, reinterpret_cast<const BYTE*>(&input),
                              sizeof input, nullptr, &type);
    // Only S_OK means that a type was filled in; other success codes, such as the one for
    // positions past the end, become E_FAIL.
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    return ConnectOutput(type);
}

HRESULT FrontEnd::ConnectOutput(const CMediaType& type) {
    output = type;
    // Set before the check, so the output hooks already return this type while CheckMediaType
    // runs, and they keep doing so if it is refused.
    outputConnected = true;
    return CheckMediaType(1, &output.majortype, &output.subtype, &output.formattype, output.pbFormat,
                          output.cbFormat);
}

void FrontEnd::UseIntraSettings(LONG outputFormat) {
    m_settings.OutputFormat = outputFormat;
    m_settings.SymbolMode = H264SYMBOLMODE_CAVLC;
    m_settings.IFrameInterval = 1;
    m_settings.PFrameInterval = 0;
    m_settings.QualityFactor = 30;
    m_settings.EncodingThreads = 1;
}

// Returns a copy made under the lock, so the caller can walk it while the worker goes on adding
// units.
std::vector<EncodedUnit> FrontEnd::Units() {
    CAutoLock lock(&lock_);
    return units_;
}

size_t FrontEnd::UnitCount() {
    CAutoLock lock(&lock_);
    return units_.size();
}

void FrontEnd::HoldDeliveries() { ResetEvent(gate_); }
void FrontEnd::ReleaseDeliveries() { SetEvent(gate_); }

bool FrontEnd::WaitForDeliveriesBegun(size_t n) {
    for (int i = 0; i < 10000; ++i) {
        if (static_cast<size_t>(begun_) >= n) return true;
        Sleep(1);
    }
    return false;
}

void FrontEnd::FailDeliveriesFrom(size_t n, HRESULT result) {
    CAutoLock lock(&lock_);
    failFrom_ = n;
    failure_ = result;
}

// Splits at 00 00 01. Zeros ahead of a start code are cut from the unit before it, which also
// covers the four-byte form: 00 00 01 67 AA 00 00 00 01 68 gives {67 AA} and {68}. The last unit
// runs to the end of the data untrimmed.
std::vector<Bytes> NalUnitsOfAnnexB(const BYTE* data, size_t size) {
    std::vector<Bytes> units;
    size_t i = 0, start = 0;
    bool open = false;
    while (i + 3 <= size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (open) {
                size_t end = i;
                while (end > start && data[end - 1] == 0) --end;
                units.emplace_back(data + start, data + end);
            }
            i += 3;
            start = i;
            open = true;
            continue;
        }
        ++i;
    }
    if (open && start < size) units.emplace_back(data + start, data + size);
    return units;
}

std::vector<Bytes> NalUnitsOfLengthPrefixed(const BYTE* data, size_t size) {
    std::vector<Bytes> units;
    size_t i = 0;
    while (i + 4 <= size) {
        const size_t n = (size_t(data[i]) << 24) | (size_t(data[i + 1]) << 16) | (size_t(data[i + 2]) << 8) | data[i + 3];
        i += 4;
        // A length beyond the remaining bytes ends the walk; the units found so far are returned.
        // Comparing with size - i avoids an overflowing sum.
        if (n > size - i) break;
        units.emplace_back(data + i, data + i + n);
        i += n;
    }
    return units;
}

std::vector<Bytes> NalUnitsOfAvcC(const BYTE* data, size_t size) {
    std::vector<Bytes> units;
    // Box size, "avcC", then the configuration record.
    if (size < 8 + 6 || std::memcmp(data + 4, "avcC", 4) != 0) return units;
    const BYTE* p = data + 8;
    const BYTE* end = data + size;
    // Skips version, profile, compatibility, level and the length-size byte, which leaves p at the
    // SPS count.
    p += 5;
    for (int kind = 0; kind < 2; ++kind) {
        if (p >= end) return units;
        // The SPS count shares its byte with reserved bits and is masked to five bits; the PPS
        // count uses its whole byte.
        int count = kind == 0 ? (*p++ & 0x1F) : *p++;
        while (count-- > 0 && end - p >= 2) {
            const size_t n = (size_t(p[0]) << 8) | p[1];
            p += 2;
            if (n > size_t(end - p)) return units;
            units.emplace_back(p, p + n);
            p += n;
        }
    }
    return units;
}

}  // namespace frontend
