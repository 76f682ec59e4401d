/*
 * Takes H.264 samples from an upstream pin and stores them as one Annex B file, with an index of
 * where each access unit begins. Connecting comes first: it picks the framing from the media type
 * and opens the file. Samples then go through OnSample, and on to OnRtpPacket for RTP, until their
 * bytes reach Write, which keeps the byte count and refuses work after a failure. File, counters,
 * unit list and result share m_csWrite; the private write helpers expect it to be held already.
 */
#include "StreamFileSink.h"

#include <evcode.h>

#include <cstring>
#include <new>

#include "H264MediaTypes.h"

namespace {

const BYTE kStartCode[] = {0, 0, 0, 1};
const size_t kRtpHeaderBytes = 12;
const int kNalFuA = 28;

}  // namespace

// The pin uses the filter's m_csFilter as its lock, while the writing state has a separate one.
// Its pointer to the sink holds no reference, because the sink owns the pin and deletes it.
class StreamFileSink::Pin : public CBaseInputPin {
public:
    Pin(StreamFileSink* filter, HRESULT* phr)
        : CBaseInputPin(L"Stream file sink pin", filter, &filter->m_csFilter, phr, L"In"), m_pSink(filter) {}

    HRESULT CheckMediaType(const CMediaType* type) override {
        const bool video = IsEqualGUID(type->majortype, MEDIATYPE_Video) != FALSE;
        const bool stream = IsEqualGUID(type->majortype, MEDIATYPE_Stream) != FALSE;
        return video || stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CompleteConnect(IPin* receivePin) override {
        HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
        if (FAILED(hr)) return hr;
        return m_pSink->OnConnected(m_mt);
    }
    STDMETHODIMP Receive(IMediaSample* sample) override {
        HRESULT hr = CBaseInputPin::Receive(sample);
        // Only S_OK goes on: S_FALSE is a success code too, but it means the sample is not to be
        // taken.
        if (hr != S_OK) return hr;
        BYTE* data = nullptr;
        hr = sample->GetPointer(&data);
        if (FAILED(hr)) return hr;
        AccessUnit unit = {};
        unit.syncPoint = sample->IsSyncPoint() == S_OK;
        unit.timeResult = sample->GetTime(&unit.start, &unit.stop);
        return m_pSink->OnSample(data, sample->GetActualDataLength(), unit);
    }
    STDMETHODIMP EndOfStream() override {
        m_pSink->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pSink)));
        return S_OK;
    }
    IMemAllocator* Allocator() const { return m_pAllocator; }

private:
    StreamFileSink* const m_pSink;
};

// A non-null result is not enough: when the pin cannot be allocated, the sink is still returned,
// with E_OUTOFMEMORY in *phr. Set *phr to S_OK before the call and test it afterwards.
StreamFileSink* StreamFileSink::Create(const wchar_t* path, HRESULT* phr) {
    StreamFileSink* sink = new (std::nothrow) StreamFileSink(path, phr);
    if (!sink) {
        *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    sink->NonDelegatingAddRef();
    return sink;
}

StreamFileSink::StreamFileSink(const wchar_t* path, HRESULT* phr)
    : CBaseFilter(L"Stream file sink", nullptr, &m_csFilter, CLSID_NULL), m_path(path) {
    m_pPin = new (std::nothrow) Pin(this, phr);
    if (!m_pPin) *phr = E_OUTOFMEMORY;
}

StreamFileSink::~StreamFileSink() {
    delete m_pPin;
    if (m_file) fclose(m_file);
}

HRESULT STDMETHODCALLTYPE StreamFileSink::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(iid, IID_IAMFilterMiscFlags)) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(iid, ppv);
}

STDMETHODIMP_(ULONG) StreamFileSink::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

CBasePin* StreamFileSink::GetPin(int index) { return index == 0 ? m_pPin : nullptr; }
IPin* StreamFileSink::InputPin() { return m_pPin; }

std::vector<StreamFileSink::AccessUnit> StreamFileSink::AccessUnits() {
    CAutoLock lock(&m_csWrite);
    return m_units;
}

ALLOCATOR_PROPERTIES StreamFileSink::AllocatorProperties() {
    ALLOCATOR_PROPERTIES properties = {};
    if (IMemAllocator* allocator = m_pPin->Allocator()) allocator->GetProperties(&properties);
    return properties;
}

HRESULT StreamFileSink::WriteResult() {
    CAutoLock lock(&m_csWrite);
    return m_writeResult;
}

long long StreamFileSink::BytesWritten() {
    CAutoLock lock(&m_csWrite);
    return m_bytes;
}

HRESULT StreamFileSink::OnConnected(const CMediaType& type) {
    CAutoLock lock(&m_csWrite);
    if (IsEqualGUID(type.majortype, MEDIATYPE_Stream) || IsEqualGUID(type.subtype, MEDIASUBTYPE_H264_RTP))
        m_framing = Framing::Rtp;
    else if (IsEqualGUID(type.subtype, MEDIASUBTYPE_avc1) || IsEqualGUID(type.subtype, MEDIASUBTYPE_AVC1) ||
             IsEqualGUID(type.subtype, MEDIASUBTYPE_avc1_ISO))
        m_framing = Framing::LengthPrefixed;
    else
        m_framing = Framing::StartCodes;
    // A new connection starts the file over: wb truncates it, and the list and byte count are
    // emptied so that offsets match the new contents.
    if (m_file) fclose(m_file);
    m_file = _wfopen(m_path.c_str(), L"wb");
    if (!m_file) return m_writeResult = HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE);
    m_units.clear();
    m_bytes = 0;
    // A length-prefixed stream needs the format block's sequence header in front.
    if (m_framing == Framing::LengthPrefixed) {
        const BYTE* header = nullptr;
        int length = 0;
        // The header goes through Write and so counts in m_bytes: after 30 bytes of it, the first
        // access unit has offset 30. A type without a header is still accepted.
        if (SUCCEEDED(GetFormatSequenceHeader(&type, &header, &length)) && header && length > 0) {
            CSequenceHeaderReader reader(header, length);
            if (reader.Length() > 0) return Write(reader.Data(), static_cast<size_t>(reader.Length()));
        }
    }
    return S_OK;
}

// A stored failure is returned again without touching the file, so nothing is appended after a
// gap.
HRESULT StreamFileSink::Write(const BYTE* data, size_t length) {
    if (FAILED(m_writeResult)) return m_writeResult;
    if (!m_file) return m_writeResult = E_UNEXPECTED;
    if (length && fwrite(data, 1, length, m_file) != length) return m_writeResult = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    m_bytes += static_cast<long long>(length);
    return S_OK;
}

HRESULT StreamFileSink::WriteNalUnit(const BYTE* unit, size_t length) {
    HRESULT hr = Write(kStartCode, sizeof kStartCode);
    return SUCCEEDED(hr) ? Write(unit, length) : hr;
}

HRESULT StreamFileSink::OnSample(const BYTE* data, long length, const AccessUnit& sample) {
    CAutoLock lock(&m_csWrite);
    if (!data || length < 0) return m_writeResult = E_POINTER;
    if (m_framing == Framing::Rtp) return OnRtpPacket(data, length, sample);
    AccessUnit unit = sample;
    unit.offset = m_bytes;
    m_units.push_back(unit);
    if (m_framing == Framing::StartCodes) return Write(data, static_cast<size_t>(length));
    // 4-byte big-endian lengths, each unit inside the sample.
    size_t at = 0;
    const size_t size = static_cast<size_t>(length);
    // With 00 00 00 05 and five bytes of payload, at goes from 0 to 4 and then to 9, where the
    // next length is expected.
    while (at + 4 <= size) {
        const size_t unit = (size_t(data[at]) << 24) | (size_t(data[at + 1]) << 16) | (size_t(data[at + 2]) << 8) |
                            data[at + 3];
        at += 4;
        // at never exceeds size here, so the subtraction cannot wrap, while at + unit could with a
        // 32-bit size_t.
        if (unit > size - at) return m_writeResult = VFW_E_INVALID_FILE_FORMAT;
        HRESULT hr = WriteNalUnit(data + at, unit);
        if (FAILED(hr)) return hr;
        at += unit;
    }
    // One to three bytes left over cannot hold a length, so the sample is reported as invalid,
    // though the units before them are already written.
    return at == size ? S_OK : (m_writeResult = VFW_E_INVALID_FILE_FORMAT);
}

HRESULT StreamFileSink::OnRtpPacket(const BYTE* packet, long length, const AccessUnit& sample) {
    if (static_cast<size_t>(length) <= kRtpHeaderBytes + 1 || (packet[0] >> 6) != 2)
        return m_writeResult = VFW_E_INVALID_FILE_FORMAT;
    // The low four bits count CSRC entries of four bytes each: a first byte of 0x82 gives 8, so
    // the payload begins at byte 20.
    const size_t extensions = (packet[0] & 0x0F) * 4u;
    const size_t header = kRtpHeaderBytes + extensions;
    if (static_cast<size_t>(length) <= header) return m_writeResult = VFW_E_INVALID_FILE_FORMAT;
    const BYTE* payload = packet + header;
    const size_t size = static_cast<size_t>(length) - header;
    const bool marker = (packet[1] & 0x80) != 0;
    // The first packet of an access unit sets its times, sync flag and offset. Later ones only add
    // bytes, and the entry joins m_units when the marker bit arrives.
    if (!m_unitOpen) {
        m_unit = sample;
        m_unit.offset = m_bytes;
    }
    m_unitOpen = true;
    HRESULT hr = S_OK;
    if ((payload[0] & 0x1F) == kNalFuA) {
        if (size < 2) return m_writeResult = VFW_E_INVALID_FILE_FORMAT;
        const bool first = (payload[1] & 0x80) != 0;
        const bool last = (payload[1] & 0x40) != 0;
        if (first) {
            m_fragment.clear();
            // FU-A splits the NAL header over two bytes, so it is rebuilt from the top bits of the
            // first and the type in the second: 0x7C and 0x85 give 0x60 | 0x05 = 0x65.
            m_fragment.push_back(static_cast<BYTE>((payload[0] & 0xE0) | (payload[1] & 0x1F)));
        }
        m_fragment.insert(m_fragment.end(), payload + 2, payload + size);
        if (last) {
            hr = WriteNalUnit(m_fragment.data(), m_fragment.size());
            m_fragment.clear();
        }
    } else {
        hr = WriteNalUnit(payload, size);
    }
    if (marker) {
        m_units.push_back(m_unit);
        m_unitOpen = false;
    }
    return hr;
}
