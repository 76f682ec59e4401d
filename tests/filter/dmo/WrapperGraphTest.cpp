// The DMO encoders inside Wine's DMO Wrapper Filter, which aggregates them,
// in a graph: source -> wrapper -> renderer. The wrapper is an independent
// host: its own type negotiation, buffers and end-of-stream drain.
#include <gtest/gtest.h>

#include <dmodshow.h>
#include <dmoreg.h>

#include <cstring>
#include <mutex>

#include "DmoFixture.h"
#include "GraphHelpers.h"
#include "RecordingSink.h"
#include "ScriptedSource.h"
#include "dshow/MediaType.h"
#include "watchdog.h"

namespace dmotest {
namespace {

HKEY g_settingsRoot = nullptr;

// What the DMO itself handed the wrapper: the status of every output buffer
// it filled, in order.
std::mutex g_unitLock;
std::vector<DWORD> g_unitStatuses;

std::vector<DWORD> UnitStatuses() {
    std::lock_guard<std::mutex> lock(g_unitLock);
    return g_unitStatuses;
}

// The DMO with every filled output buffer's status recorded.
template <class Dmo>
class StatusRecording : public Dmo {
public:
    using Dmo::Dmo;
    STDMETHODIMP ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override {
        const HRESULT hr = Dmo::ProcessOutput(flags, count, buffers, status);
        BYTE* data = nullptr;
        DWORD length = 0;
        if (hr == S_OK && count > 0 && buffers && buffers[0].pBuffer &&
            SUCCEEDED(buffers[0].pBuffer->GetBufferAndLength(&data, &length)) && length > 0) {
            std::lock_guard<std::mutex> lock(g_unitLock);
            g_unitStatuses.push_back(buffers[0].dwStatus);
        }
        return hr;
    }
};

// The DMOs as the wrapper makes them, aggregated, with the test's settings.
template <class T>
HRESULT CreateWithTestSettings(IUnknown* outer, REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    T* object = new StatusRecording<T>(outer, g_settingsRoot);
    IUnknown* inner = object->InnerUnknown();
    inner->AddRef();
    const HRESULT hr = inner->QueryInterface(iid, ppv);
    inner->Release();
    return hr;
}

const ComClassEntry kTestObjects[] = {
    {&CLSID_QVH264EncoderDMO, &CreateWithTestSettings<CH264EncoderDMO>, nullptr},
    {&CLSID_QVH264EncoderAdvancedDMO, &CreateWithTestSettings<CH264EncoderAdvancedDMO>, nullptr},
};

class DmoWrapperGraph : public platformtest::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        g_settingsRoot = root_.Key();
        {
            std::lock_guard<std::mutex> lock(g_unitLock);
            g_unitStatuses.clear();
        }
        g_comModule.Init(kTestObjects, 2, GetModuleHandleW(nullptr));
        ComPtr<IUnknown> factory;
        ASSERT_EQ(S_OK, g_comModule.GetClassObject(CLSID_QVH264EncoderDMO, IID_IUnknown, factory.OutVoid()));
        ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_QVH264EncoderDMO, factory.Get(), CLSCTX_INPROC_SERVER,
                                              REGCLS_MULTIPLEUSE, &cookie_));
        const VIDEOINFOHEADER info = frontend::InputVideoInfo(INPUT_I420, kWidth, kHeight, kFrameDuration);
        type_.SetType(&MEDIATYPE_Video);
        type_.SetSubtype(&frontend::InputSubtype(INPUT_I420));
        type_.SetFormatType(&FORMAT_VideoInfo);
        type_.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info);
        type_.SetSampleSize(info.bmiHeader.biSizeImage);
        source_ = ScriptedSource::Create(type_, info.bmiHeader.biSizeImage);
        sink_ = RecordingSink::Create();
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         wrapper_.OutVoid()));
        auto init = wrapper_.As<IDMOWrapperFilter>(IID_IDMOWrapperFilter);
        ASSERT_TRUE(init);
        ASSERT_EQ(S_OK, init->Init(CLSID_QVH264EncoderDMO, DMOCATEGORY_VIDEO_ENCODER));
        ASSERT_EQ(S_OK, graph_.Create());
        ASSERT_EQ(S_OK, graph_.Add(source_, L"Source"));
        ASSERT_EQ(S_OK, graph_.Add(wrapper_.Get(), L"DMO wrapper"));
        ASSERT_EQ(S_OK, graph_.Add(sink_, L"Sink"));
        ASSERT_EQ(S_OK, graph_.ConnectDirect(source_->OutputPin(), platformtest::PinOf(wrapper_.Get(), PINDIR_INPUT)));
        ASSERT_EQ(S_OK, graph_.ConnectDirect(platformtest::PinOf(wrapper_.Get(), PINDIR_OUTPUT), sink_->InputPin()));
    }
    void TearDown() override {
        if (graph_.Ok()) graph_.Control()->Stop();
        graph_.Release();
        wrapper_.Reset();
        if (source_) source_->Release();
        if (sink_) sink_->Release();
        if (cookie_) CoRevokeClassObject(cookie_);
        g_comModule.Term();
        ComTest::TearDown();
    }
    // Wine's DMO Wrapper Filter delivers the units of one pass of
    // ProcessOutput calls (a pass ends with a buffer without the incomplete
    // flag) in one media sample, and sets its sync-point flag but never
    // clears it: a unit that follows a sync point in the same pass reaches
    // the renderer flagged too. How many units a pass takes depends on how
    // far the DMO's worker is behind the host. So the DMO's own flags must be
    // exact, a sample that starts a pass must carry its own, and a later one
    // in the pass may carry its predecessor's, nothing else.
    void StreamAndCheck(int frames) {
        ASSERT_EQ(S_OK, graph_.Control()->Run());
        for (int i = 0; i < frames; ++i) ASSERT_EQ(S_OK, source_->Push(Frame(i)));
        ASSERT_EQ(S_OK, source_->PushEndOfStream());
        EXPECT_EQ(EC_COMPLETE, graph_.WaitForCompletion());
        const std::vector<RecordedSample> samples = sink_->Samples();
        const std::vector<DWORD> statuses = UnitStatuses();
        ASSERT_EQ(static_cast<size_t>(frames), samples.size()) << "the end of the stream drains the DMO";
        ASSERT_EQ(samples.size(), statuses.size());
        for (int i = 0; i < frames; ++i) {
            SCOPED_TRACE("sample " + std::to_string(i));
            EXPECT_EQ(S_OK, samples[i].timeResult);
            EXPECT_EQ(i * kFrameDuration, samples[i].start);
            EXPECT_EQ((i + 1) * kFrameDuration, samples[i].stop);
            ASSERT_GE(samples[i].data.size(), 5u);
            const bool key = NalTypes(samples[i].data).back() == 5;
            EXPECT_EQ(i == 0, key);
            EXPECT_EQ(key, (statuses[i] & DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT) != 0) << "the DMO's own flag";
            const bool samePass = i > 0 && (statuses[i - 1] & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE) != 0;
            if (key || !samePass) {
                EXPECT_EQ(key, samples[i].syncPoint);
            } else if (samples[i].syncPoint) {
                EXPECT_TRUE(samples[i - 1].syncPoint) << "only a flag carried over in one pass";
            }
        }
        // The wrapper hands out the DMO's interfaces as its own.
        auto bag = wrapper_.As<IPropertyBag>(IID_IPropertyBag);
        ASSERT_TRUE(bag);
        VARIANT coded;
        VariantInit(&coded);
        ASSERT_EQ(S_OK, bag->Read(L"_CODEDFRAMES", &coded, nullptr));
        EXPECT_EQ(frames, coded.lVal);
    }
    ScriptedFrame Frame(int index) {
        ScriptedFrame frame;
        frame.data = Picture(INPUT_I420, kWidth, kHeight, index);
        frame.start = index * kFrameDuration;
        frame.stop = (index + 1) * kFrameDuration;
        return frame;
    }

    static const LONG kWidth = 176, kHeight = 144;
    frontend::ScratchSettingsRoot root_;
    DWORD cookie_ = 0;
    CMediaType type_;
    ScriptedSource* source_ = nullptr;
    RecordingSink* sink_ = nullptr;
    ComPtr<IBaseFilter> wrapper_;
    platformtest::Graph graph_;
};

TEST_F(DmoWrapperGraph, EveryFrameReachesTheRendererInOrderWithItsTimes) {
    testsupport::RunWithWatchdog("EveryFrameReachesTheRendererInOrderWithItsTimes", 60000,
                                 [&] { StreamAndCheck(15); });
}

// Both frames are coded by the drain at the end of the stream: the wrapper
// takes the key unit and the next one in one pass.
TEST_F(DmoWrapperGraph, UnitsDrainedInOnePassGetTheirOwnFlagsFromTheDmo) {
    testsupport::RunWithWatchdog("UnitsDrainedInOnePassGetTheirOwnFlagsFromTheDmo", 60000, [&] { StreamAndCheck(2); });
}

TEST_F(DmoWrapperGraph, TheWrapperAggregatesTheDmoWithAllItsInterfaces) {
    auto wrapperIdentity = wrapper_.As<IUnknown>(IID_IUnknown);
    for (const IID* iid : {&IID_IMediaObject, &IID_IPropertyBag, &IID_IWMCodecProps, &IID_IWMCodecStrings}) {
        ComPtr<IUnknown> p;
        ASSERT_EQ(S_OK, wrapper_->QueryInterface(*iid, p.OutVoid()));
        auto identity = p.As<IUnknown>(IID_IUnknown);
        EXPECT_EQ(wrapperIdentity.Get(), identity.Get());
    }
    auto strings = wrapper_.As<IWMCodecStrings>(IID_IWMCodecStrings);
    WCHAR name[64];
    ULONG length = 0;
    ASSERT_EQ(S_OK, strings->GetName(nullptr, 64, name, &length));
    EXPECT_STREQ(L"ORVO H264 Encoder 4 (DMO)", name);
}

}  // namespace
}  // namespace dmotest
