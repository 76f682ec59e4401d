#pragma once
// A renderer that writes the H.264 stream it receives into a file as an
// Annex B byte stream: start-code output as it comes, length-prefixed (avc1)
// output with its NAL units behind start codes and the sequence header of the
// format block in front, RTP packets depacketized (single NAL units and
// FU-A fragments). It counts access units and their sync points, sends
// EC_COMPLETE at the end of the stream, and exposes IAMFilterMiscFlags so that
// the graph counts it as a renderer.

#include <cstdio>
#include <string>
#include <vector>

#include "dshow/BaseFilter.h"
#include "dshow/InputPin.h"

class StreamFileSink : public CBaseFilter, public IAMFilterMiscFlags {
public:
    // New objects start with one reference, owned by the caller.
    static StreamFileSink* Create(const wchar_t* path, HRESULT* phr);

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** ppv) override;
    STDMETHODIMP_(ULONG) GetMiscFlags() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override;
    IPin* InputPin();

    // One entry per access unit, in the order they came.
    struct AccessUnit {
        bool syncPoint;
        HRESULT timeResult;  // of IMediaSample::GetTime
        REFERENCE_TIME start, stop;
        long long offset;    // where it begins in the file
    };
    std::vector<AccessUnit> AccessUnits();
    ALLOCATOR_PROPERTIES AllocatorProperties();
    // The first failure met while writing, S_OK otherwise.
    HRESULT WriteResult();
    long long BytesWritten();

private:
    class Pin;
    StreamFileSink(const wchar_t* path, HRESULT* phr);
    ~StreamFileSink() override;

    HRESULT OnConnected(const CMediaType& type);
    HRESULT Write(const BYTE* data, size_t length);
    HRESULT WriteNalUnit(const BYTE* unit, size_t length);
    HRESULT OnSample(const BYTE* data, long length, const AccessUnit& unit);
    HRESULT OnRtpPacket(const BYTE* packet, long length, const AccessUnit& unit);

    CCritSec m_csFilter;
    CCritSec m_csWrite;
    Pin* m_pPin = nullptr;
    std::wstring m_path;
    FILE* m_file = nullptr;
    enum class Framing { StartCodes, LengthPrefixed, Rtp } m_framing = Framing::StartCodes;
    std::vector<BYTE> m_fragment;  // the NAL unit FU-A packets are building
    bool m_unitOpen = false;       // RTP: packets of an access unit seen, marker not yet
    AccessUnit m_unit = {};
    std::vector<AccessUnit> m_units;
    HRESULT m_writeResult = S_OK;
    long long m_bytes = 0;
};
