// A setting that changes the output type renegotiates the running graph, and
// a failed renegotiation comes back from the setter as an error (the module
// shows nothing). A renderer whose allocator hands out buffers smaller than
// it agreed to gets an error for an access unit that does not fit, never a
// write past the buffer.
#include <gtest/gtest.h>

#include <evcode.h>

#include "EncoderTestFixture.h"
#include "dshow/InputPin.h"

namespace encodertest {
namespace {

class EncoderRenegotiation : public platformtest::ComTest {};

TEST_F(EncoderRenegotiation, OnlyChangesOfTheOutputTypeReconnectAndAFailureIsReturned) {
    EncoderGraph g;
    ASSERT_EQ(S_OK, g.Create(InputType(InputKind::I420, 64, 48)));
    ASSERT_EQ(S_OK, UseTestSettings(g.Control(), H264FORMAT_STANDARD_H264, 12));
    ASSERT_EQ(S_OK, g.Control()->put_IFrameIntervalUnit(H264INTERVALUNIT_PFRAME));
    ASSERT_EQ(S_OK, g.Connect());
    // From now on the renderer takes no video type at all.
    CMediaType anyVideo;
    anyVideo.SetType(&MEDIATYPE_Video);
    g.Sink()->RefuseType(&anyVideo);
    // 12 to 30 keeps the type: nothing is reconnected, nothing fails.
    EXPECT_EQ(S_OK, g.Control()->put_IFrameInterval(30));
    IPin* peer = nullptr;
    ASSERT_EQ(S_OK, g.EncoderOut()->ConnectedTo(&peer));
    peer->Release();
    // 30 to 1 renegotiates: the renderer refuses, the setter says so, and the
    // value is kept.
    const HRESULT hr = g.Control()->put_IFrameInterval(1);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    LONG interval = 0;
    g.Control()->get_IFrameInterval(&interval);
    EXPECT_EQ(1, interval);
}

// An allocator that agrees to any buffer size but hands out buffers of at
// most `cap` bytes.
class CappedAllocator final : public IMemAllocator {
public:
    explicit CappedAllocator(long cap) : cap_(cap) {
        CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                         reinterpret_cast<void**>(&inner_));
    }
    ~CappedAllocator() {
        if (inner_) inner_->Release();
    }
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMemAllocator)) {
            *out = static_cast<IMemAllocator*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG r = InterlockedDecrement(&refs_);
        if (r == 0) delete this;
        return r;
    }
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
        ALLOCATOR_PROPERTIES capped = *request;
        if (capped.cbBuffer > cap_) capped.cbBuffer = cap_;
        HRESULT hr = inner_->SetProperties(&capped, actual);
        if (SUCCEEDED(hr)) actual->cbBuffer = request->cbBuffer;  // the lie
        return hr;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* p) override { return inner_->GetProperties(p); }
    STDMETHODIMP Commit() override { return inner_->Commit(); }
    STDMETHODIMP Decommit() override { return inner_->Decommit(); }
    STDMETHODIMP GetBuffer(IMediaSample** s, REFERENCE_TIME* a, REFERENCE_TIME* b, DWORD f) override {
        return inner_->GetBuffer(s, a, b, f);
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample* s) override { return inner_->ReleaseBuffer(s); }

private:
    volatile LONG refs_ = 1;
    long cap_;
    IMemAllocator* inner_ = nullptr;
};

class CappedSink : public CBaseFilter {
public:
    explicit CappedSink(long cap) : CBaseFilter(L"Capped sink", nullptr, &m_lock, GUID_NULL), m_pin(this, cap) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? &m_pin : nullptr; }
    LONG received = 0;

private:
    class Pin : public CBaseInputPin {
    public:
        Pin(CappedSink* sink, long cap)
            : CBaseInputPin(L"Capped sink pin", sink, &sink->m_lock, &Ignored(), L"In"), m_sink(sink), m_cap(cap) {}
        static HRESULT& Ignored() {
            static HRESULT hr = S_OK;
            return hr;
        }
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        STDMETHODIMP GetAllocator(IMemAllocator** allocator) override {
            if (!allocator) return E_POINTER;
            *allocator = new CappedAllocator(m_cap);
            return S_OK;
        }
        STDMETHODIMP Receive(IMediaSample* sample) override {
            HRESULT hr = CBaseInputPin::Receive(sample);
            if (hr == S_OK) InterlockedIncrement(&m_sink->received);
            return hr;
        }
        CappedSink* m_sink;
        long m_cap;
    };
    CCritSec m_lock;
    Pin m_pin;
};

TEST_F(EncoderRenegotiation, AnAccessUnitLargerThanItsBufferIsAnError) {
    EncoderGraph g;
    ASSERT_EQ(S_OK, g.Create(InputType(InputKind::I420, 176, 144)));
    ASSERT_EQ(S_OK, UseTestSettings(g.Control(), H264FORMAT_STANDARD_H264, 1));
    ASSERT_EQ(S_OK, g.Control()->put_QualityFactor(1));
    CappedSink* sink = new CappedSink(64);
    sink->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, g.Graph().Add(sink, L"capped sink"));
    ASSERT_EQ(S_OK, g.ConnectInput());
    ASSERT_EQ(S_OK, g.Graph().ConnectDirect(g.EncoderOut(), sink->GetPin(0), nullptr));
    ASSERT_EQ(S_OK, g.Run());
    HRESULT hr = S_OK;
    for (int i = 0; i < 30 && hr == S_OK; ++i) {
        hr = g.Push(i);
        if (hr == S_OK) Sleep(5);
    }
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, hr);
    EXPECT_EQ(0, sink->received);
    const auto events = g.Graph().TakeEvents();
    EXPECT_EQ(1, platformtest::CountEvents(events, EC_ERRORABORT));
    g.Stop();
    sink->NonDelegatingRelease();
}

}  // namespace
}  // namespace encodertest
