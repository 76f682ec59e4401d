#pragma once
// A small host of the engine frame for tests: it fills the six hooks (run
// state, input format, output type, the access units delivered), records
// every access unit with its times, and can hold or fail deliveries.

#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <string>
#include <vector>

#include "BaseH264Encoder.h"
#include "H264MediaTypes.h"

namespace frontend {

using Bytes = std::vector<BYTE>;

// A key of its own under HKCU for the settings of the test's engine frames
// (tests run in parallel and must not share the product's key).
class ScratchSettingsRoot {
public:
    ScratchSettingsRoot();
    ~ScratchSettingsRoot();
    HKEY Key() const { return key_; }

private:
    std::wstring path_;
    HKEY key_ = nullptr;
};

struct EncodedUnit {
    Bytes data;                  // the access unit (empty in RTP mode)
    std::vector<Bytes> packets;  // RTP packets
    int frameType = -1;          // 2 I, 0 P, 1 B
    TimeStampEntry times;
};

// A VIDEOINFOHEADER of the input format.
VIDEOINFOHEADER InputVideoInfo(LONG format, LONG width, LONG signedHeight, REFERENCE_TIME avgTimePerFrame);
const GUID& InputSubtype(LONG format);

class FrontEnd : public CBaseH264Encoder {
public:
    explicit FrontEnd(HKEY settingsRoot);
    ~FrontEnd() override;

    FILTER_STATE GetState() override { return state; }
    const BITMAPINFOHEADER* GetInputFormat() override { return &input.bmiHeader; }
    HRESULT OnSettingsChanged() override;
    const GUID* GetOutputMediaSubType() override;
    const AM_MEDIA_TYPE* GetOutputMediaType() override;
    HRESULT OnEncodedFrame() override;

    // Sets the input type through CheckMediaType.
    HRESULT SetInput(LONG format, LONG width, LONG signedHeight, REFERENCE_TIME avgTimePerFrame = 333333);
    // The output type offered at `position` becomes the connected one.
    HRESULT ConnectOutput(LONG position);
    HRESULT ConnectOutput(const CMediaType& type);

    // Test settings for I pictures only: CAVLC, every picture an I picture.
    void UseIntraSettings(LONG outputFormat);

    std::vector<EncodedUnit> Units();
    size_t UnitCount();
    // Deliveries wait while held; from the n-th delivery on (0-based), each
    // returns `result`.
    void HoldDeliveries();
    void ReleaseDeliveries();
    // Returns once n deliveries have begun (false after 10 s).
    bool WaitForDeliveriesBegun(size_t n);
    void FailDeliveriesFrom(size_t n, HRESULT result);

    FILTER_STATE state = State_Stopped;
    VIDEOINFOHEADER input = {};
    LONG inputFormat = INPUT_UNKNOWN;
    CMediaType output;
    bool outputConnected = false;
    int settingsChanges = 0;

private:
    CCritSec lock_;
    std::vector<EncodedUnit> units_;
    HANDLE gate_;
    size_t failFrom_ = static_cast<size_t>(-1);
    HRESULT failure_ = S_OK;
    size_t deliveries_ = 0;
    volatile LONG begun_ = 0;
};

// The sequence header's NAL units (without start codes or lengths) from an
// Annex B run, an avcC box, or the first bytes of a length-prefixed unit.
std::vector<Bytes> NalUnitsOfAnnexB(const BYTE* data, size_t size);
std::vector<Bytes> NalUnitsOfLengthPrefixed(const BYTE* data, size_t size);
std::vector<Bytes> NalUnitsOfAvcC(const BYTE* data, size_t size);

}  // namespace frontend
