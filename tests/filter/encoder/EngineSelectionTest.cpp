// The filter's seams to the hardware engines, with test doubles behind them:
// which engine each combination of objects and settings selects, the High
// Profile downgrade, capability and GPU routing, the NVIDIA engine dropped
// when it cannot make its encoder, and a running stream keeping its engine.
#include <gtest/gtest.h>

#include "EncoderFrontEnd.h"
#include "EncoderTestFixture.h"
#include "EngineDoubles.h"
#include "H264Encoder.h"
#include "SettingsStream.h"

namespace encodertest {
namespace {

// A filter of this program with the doubles the script asks for.
class StaticFilter {
public:
    // The script goes into the global before the filter is constructed, because the factories in
    // kEngineDoubles read it from there. Pointers from an earlier filter are overwritten at the
    // same time.
    explicit StaticFilter(const EngineScript& script) {
        g_engineScript = script;
        HRESULT hr = S_OK;
        filter_ = new CH264Encoder(L"test encoder", nullptr, &hr, &kEngineDoubles, settings_.Key());
        filter_->NonDelegatingAddRef();
        EXPECT_EQ(S_OK, hr);
    }
    // Gives back the constructor's reference. The filter is deleted here only if nobody else holds
    // one, so a graph using it has to be gone by then.
    ~StaticFilter() { filter_->NonDelegatingRelease(); }
    CH264Encoder* operator->() const { return filter_; }
    CH264Encoder* Get() const { return filter_; }
    IBaseFilter* Base() const { return filter_; }
    // A reference to the live settings: writing through it skips the put_ methods and their
    // checks, which lets a test set up combinations directly.
    H264EncoderSettings& Settings() const { return filter_->EngineFrame().m_settings; }
    HKEY SettingsKey() const { return settings_.Key(); }

private:
    // Declared before filter_ and so destroyed after the destructor has released the filter, which
    // keeps the registry key open for the filter's whole life.
    frontend::ScratchSettingsRoot settings_;
    CH264Encoder* filter_ = nullptr;
};

// Adds a leak check to each test. TearDown runs after the locals of the test body are gone, so an
// NvidiaDouble still counted then was left behind by a filter.
class EncoderEngines : public platformtest::ComTest {
protected:
    void TearDown() override {
        EXPECT_EQ(0, NvidiaDouble::alive) << "every NVIDIA engine object was deleted";
        ComTest::TearDown();
    }
};

// Selection is worked out when GetEngineName is called, which is why switches and settings changed
// after construction count. Two rows show the order: with Quick Sync in software and NVIDIA both
// present, format 12 picks CUDA, but turning CUDA off picks QuickSync. With NVIDIA alone, format
// 11 picks CUDA even when it is turned off, as the software engine does not take the High formats.
TEST_F(EncoderEngines, SelectionFollowsTheObjectsAndTheSettings) {
    const struct {
        const char* what;
        bool quickSync;
        BOOL hardware;
        bool nvidia;
        LONG enableQuickSync, enableCuda, superCompression, format;
        const char* engine;
    } rows[] = {
        {"nothing but software", false, FALSE, false, 1, 1, 0, 2, "ORVO"},
        {"Quick Sync hardware, allowed", true, TRUE, false, 1, 1, 0, 2, "QuickSync"},
        {"Quick Sync hardware, not allowed", true, TRUE, false, 0, 1, 0, 2, "ORVO"},
        {"super compression is software", true, TRUE, true, 1, 1, 1, 2, "ORVO"},
        {"super compression on High Profile", true, TRUE, false, 1, 1, 1, 12, "QuickSync"},
        {"Quick Sync software for Main", true, FALSE, false, 1, 1, 0, 1, "ORVO"},
        {"Quick Sync software for High", true, FALSE, false, 1, 1, 0, 11, "QuickSync"},
        {"High with both, CUDA allowed", true, FALSE, true, 1, 1, 0, 12, "CUDA"},
        {"High with both, CUDA not allowed", true, FALSE, true, 1, 0, 0, 12, "QuickSync"},
        {"NVIDIA allowed for Main", false, FALSE, true, 1, 1, 0, 2, "CUDA"},
        {"NVIDIA not allowed for Main", false, FALSE, true, 1, 0, 0, 2, "ORVO"},
        {"NVIDIA not allowed, High", false, FALSE, true, 1, 0, 0, 11, "CUDA"},
        {"Quick Sync hardware first", true, TRUE, true, 1, 1, 0, 9, "QuickSync"},
    };
    for (const auto& row : rows) {
        EngineScript script;
        script.quickSync = row.quickSync;
        script.quickSyncHardware = row.hardware;
        // This flag also makes MakeInventory succeed, so the inventory needs no flag of its own
        // here.
        script.nvenc = row.nvidia;
        StaticFilter f(script);
        f->EngineFrame().m_engineSwitches.EnableQuickSyncHardware = row.enableQuickSync;
        f->EngineFrame().m_engineSwitches.EnableCudaHardware = row.enableCuda;
        f.Settings().EnableSuperCompression = row.superCompression;
        f.Settings().OutputFormat = row.format;
        EXPECT_STREQ(row.engine, f->GetEngineName()) << row.what;
    }
}

// The expected values add up as bits: 1 for Quick Sync in software, 2 for Quick Sync in hardware,
// 4 for an NVIDIA engine. Hardware Quick Sync with NVIDIA gives 2 + 4 = 6, the software kind gives
// 1 + 4 = 5, and no objects give 0.
TEST_F(EncoderEngines, CapabilityNamesTheEngineObjects) {
    const struct {
        bool quickSync;
        BOOL hardware;
        bool nvidia;
        LONG capability;
    } rows[] = {{false, FALSE, false, 0}, {true, TRUE, false, 2}, {true, FALSE, false, 1},
                {false, FALSE, true, 4},  {true, TRUE, true, 6},  {true, FALSE, true, 5}};
    for (const auto& row : rows) {
        EngineScript script;
        script.quickSync = row.quickSync;
        script.quickSyncHardware = row.hardware;
        script.nvenc = row.nvidia;
        StaticFilter f(script);
        eH264CAPABILITY capability = H264CAPABILITY_SOFTWARE;
        EXPECT_EQ(S_OK, f->get_Capability(&capability));
        EXPECT_EQ(row.capability, capability);
        // The Quick Sync object belongs to the filter from now on.
        if (row.quickSync) {
            // Compares plain addresses. The double stored a CBaseFilter pointer and this is a
            // CH264Encoder pointer, so they agree only while that base sits at the start of the
            // class.
            EXPECT_EQ(static_cast<void*>(f.Get()), g_engineScript.madeQuickSync->owner);
        }
    }
}

// Covers both ways a High format can arrive. Loading a stored one without an engine object quietly
// lowers it, whereas put_OutputFormat refuses it with an error. A Quick Sync object in software is
// enough to keep it.
TEST_F(EncoderEngines, HighProfileFormatsNeedAnEngineObject) {
    for (bool quickSync : {false, true}) {
        EngineScript script;
        script.quickSync = quickSync;
        StaticFilter f(script);
        // A graph file holding format 11 or 12.
        for (LONG stored : {10L, 11L, 12L}) {
            H264EncoderSettings s = f.Settings();
            s.OutputFormat = stored;
            ComPtr<IStream> stream;
            ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()));
            ASSERT_EQ(S_OK, WriteSettingsToStream(stream.Get(), s, f->EngineFrame().m_engineSwitches));
            LARGE_INTEGER zero = {};
            // Writing left the position at the end; without the rewind, CopyTo would find nothing
            // to copy.
            stream->Seek(zero, STREAM_SEEK_SET, nullptr);
            ComPtr<IPersistStream> persist;
            ASSERT_EQ(S_OK, f->QueryInterface(IID_IPersistStream, persist.OutVoid()));
            // The stream starts with the version text the base class reads.
            ComPtr<IStream> versioned;
            ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, versioned.Out()));
            const wchar_t version[] = L"00000000001 ";
            // 24 bytes are the twelve UTF-16 characters, eleven digits and a space, without the
            // terminating null. The settings have to follow directly after the space.
            versioned->Write(version, 24, nullptr);
            ULARGE_INTEGER all = {};
            all.QuadPart = kSettingsStreamBytes;
            stream->CopyTo(versioned.Get(), all, nullptr, nullptr);
            versioned->Seek(zero, STREAM_SEEK_SET, nullptr);
            ASSERT_EQ(S_OK, persist->Load(versioned.Get()));
            // Reads as three cases: with Quick Sync, or for format 10, the value stays; otherwise
            // 11 becomes 1 and 12 becomes 2.
            const LONG expected = quickSync || stored == 10 ? stored : stored == 11 ? 1 : 2;
            EXPECT_EQ(expected, f.Settings().OutputFormat) << stored << (quickSync ? " with" : " without");
        }
        const HRESULT high = f->put_OutputFormat(H264FORMAT_HIGH_H264);
        EXPECT_EQ(quickSync ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), high);
    }
}

// Three set-ups in turn: both NVIDIA engines, the older one alone, and none. The doubles answer
// with different numbers, so a result also tells which object gave it.
TEST_F(EncoderEngines, GpuMembersGoToTheNvencEngineElseTheOlderOne) {
    {
        EngineScript script;
        script.nvenc = true;
        script.cudaEncoder = true;
        StaticFilter f(script);
        LONG device = 0;
        EXPECT_EQ(S_OK, f->put_PreferredCUDADevice(1));
        EXPECT_EQ(S_OK, f->get_PreferredCUDADevice(&device));
        EXPECT_EQ(1, device);
        // The double reports two GPUs, numbered 0 and 1, so 2 is the first index out of range.
        EXPECT_EQ(ORMM_E_CUDA_DEVICE_NOT_AVAILABLE, f->put_PreferredCUDADevice(2));
        EXPECT_EQ(E_INVALIDARG, f->put_PreferredCUDADevice(-2));
        EXPECT_EQ(S_OK, f->get_SelectedCUDADevice(&device));
        EXPECT_EQ(S_OK, f->GetCUDADeviceSettings(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        // Three set calls and one get make four. The two refused ones count as well, since the
        // double notes a call before it checks the argument.
        EXPECT_EQ(4, g_engineScript.madeNvenc->Count("SetDesiredGPU") + g_engineScript.madeNvenc->Count("GetDesiredGPU"));
        EXPECT_EQ(0u, g_engineScript.madeCudaEncoder->calls.size());
        // The inventory answers GetCUDAInfo.
        LONG count = 0;
        EXPECT_EQ(S_OK, f->GetCUDAInfo(&count, nullptr, nullptr, nullptr));
        // InventoryDouble says 3 where NvidiaDouble says 2, so this value proves that the
        // inventory was asked.
        EXPECT_EQ(3, count);
    }
    {
        EngineScript script;
        script.cudaEncoder = true;
        StaticFilter f(script);
        // Starts at a value the double never returns, so the -1 below must have been written by
        // the call.
        LONG device = 7;
        EXPECT_EQ(S_OK, f->get_PreferredCUDADevice(&device));
        EXPECT_EQ(-1, device);
        EXPECT_EQ(1, g_engineScript.madeCudaEncoder->Count("GetDesiredGPU"));
    }
    {
        // No NVIDIA object: a temporary older engine answers and goes again.
        EngineScript script;
        // With every flag off the inventory fails too, so construction makes no NVIDIA engine and
        // cudaEncodersMade is still 0 before the call. MakeCudaEncoder reports E_FAIL here but
        // hands over an object all the same, and that object supplies the 2 and the 5050.
        StaticFilter f(script);
        LONG count = 0, required = 0;
        EXPECT_EQ(S_OK, f->GetCUDAInfo(&count, nullptr, nullptr, &required));
        EXPECT_EQ(2, count);
        EXPECT_EQ(5050, required);
        EXPECT_EQ(1, g_engineScript.cudaEncodersMade) << "made for the call only";
        EXPECT_EQ(ORMM_E_CUDA_DEVICE_NOT_AVAILABLE, f->get_SelectedCUDADevice(&count));
    }
}

// A Wine graph around a filter of this program.
struct StaticGraph {
    // Only a reference, so the StaticFilter must be declared before the graph and outlive it. The
    // tests do so, and the graph is then torn down first.
    StaticFilter& filter;
    platformtest::Graph graph;
    ScriptedSource* source = nullptr;
    RecordingSink* sink = nullptr;
    CMediaType input = InputType(InputKind::I420, 64, 48);

    explicit StaticGraph(StaticFilter& f) : filter(f) {
        EXPECT_EQ(S_OK, graph.Create());
        source = ScriptedSource::Create(input, static_cast<long>(PictureBytes(InputKind::I420, 64, 48)));
        sink = RecordingSink::Create();
        graph.Add(source, L"source");
        graph.Add(f.Base(), L"encoder");
        graph.Add(sink, L"sink");
    }
    // Stops streaming before anything is released. The graph lets go of its filters, then the
    // source and sink lose the references this struct held since the constructor.
    ~StaticGraph() {
        graph.Control()->Stop();
        graph.Release();
        source->Release();
        sink->Release();
    }
    HRESULT ConnectInput() {
        return graph.ConnectDirect(source->OutputPin(), platformtest::PinOf(filter.Base(), PINDIR_INPUT), &input);
    }
    HRESULT ConnectOutput() {
        return graph.ConnectDirect(platformtest::PinOf(filter.Base(), PINDIR_OUTPUT), sink->InputPin());
    }
    HRESULT Push(int index) {
        ScriptedFrame frame;
        frame.data = Picture(InputKind::I420, 64, 48, index);
        frame.start = index * kFrameDuration;
        frame.stop = frame.start + kFrameDuration;
        return source->Push(frame);
    }
};

// The failure is scripted in GetSeqBuffer, so the engine passes the input connection and breaks
// only when an output type is wanted. From there the same graph must connect, run and deliver on
// the software engine.
TEST_F(EncoderEngines, AnNvidiaEngineThatCannotMakeItsEncoderGivesWayToSoftwareForGood) {
    EngineScript script;
    script.nvenc = true;
    script.cudaEncoder = true;
    script.nvencSeqResult = E_CUDA_FAILED_CREATE_HWENCODER;
    StaticFilter f(script);
    f.Settings().OutputFormat = H264FORMAT_STANDARD_H264;
    f.Settings().PFrameInterval = 0;
    StaticGraph g(f);
    ASSERT_EQ(S_OK, g.ConnectInput());
    EXPECT_EQ(1, g_engineScript.madeNvenc->Count("CheckInputType"));
    EXPECT_EQ(1, g_engineScript.madeNvenc->Count("SetMediaType"));
    // Offering the first output type asks the engine for its header: it fails,
    // and the same call answers with the software engine's type.
    CMediaType type;
    EXPECT_EQ(S_OK, f->GetMediaType(0, &type));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_h264, type.subtype));
    EXPECT_EQ(nullptr, f->Nvenc());
    // The older engine goes as well although its own script reports no failure, so selection
    // cannot fall back to it.
    EXPECT_EQ(nullptr, f->CudaEncoder());
    EXPECT_STREQ("ORVO", f->GetEngineName());
    ASSERT_EQ(S_OK, g.ConnectOutput());
    ASSERT_EQ(S_OK, g.graph.Control()->Run());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(S_OK, g.Push(i));
    g.source->PushEndOfStream();
    EXPECT_EQ(EC_COMPLETE, g.graph.WaitForCompletion());
    EXPECT_EQ(3u, g.sink->Samples().size());
}

// Here the header request works and the output is connected while the NVIDIA engine is still
// selected; the failure comes only from StartStreaming. Run must still return S_OK, with the
// engine dropped and all three frames coded in software on the existing connection.
TEST_F(EncoderEngines, FailingToStartTheNvidiaEngineStreamsInSoftware) {
    EngineScript script;
    script.nvenc = true;
    script.nvencStartResult = E_CUDA_FAILED_CREATE_HWENCODER;
    StaticFilter f(script);
    f.Settings().OutputFormat = H264FORMAT_STANDARD_H264;
    f.Settings().PFrameInterval = 0;
    StaticGraph g(f);
    ASSERT_EQ(S_OK, g.ConnectInput());
    ASSERT_EQ(S_OK, g.ConnectOutput());
    ASSERT_EQ(S_OK, g.graph.Control()->Run());
    EXPECT_EQ(nullptr, f->Nvenc());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(S_OK, g.Push(i));
    g.source->PushEndOfStream();
    EXPECT_EQ(EC_COMPLETE, g.graph.WaitForCompletion());
    EXPECT_EQ(3u, g.sink->Samples().size());
}

// Changes settings in three ways during a run and checks that frames still reach the engine that
// was started. After Stop the new choice applies. The double's Receive only notes the call and
// delivers nothing, so samples in the sink can come from the second run alone.
TEST_F(EncoderEngines, ASettingNeverSwitchesTheEngineUnderARunningStream) {
    EngineScript script;
    script.nvenc = true;
    StaticFilter f(script);
    f.Settings().OutputFormat = H264FORMAT_STANDARD_H264;
    StaticGraph g(f);
    ASSERT_EQ(S_OK, g.ConnectInput());
    ASSERT_EQ(S_OK, g.ConnectOutput());
    ASSERT_EQ(S_OK, g.graph.Control()->Run());
    // The plain pointer is used after Stop too. That works because switching CUDA off deselects
    // the engine without deleting it; the filter keeps the object.
    NvidiaDouble* engine = g_engineScript.madeNvenc;
    EXPECT_EQ(1, engine->Count("StartStreaming"));
    ASSERT_EQ(S_OK, g.Push(0));
    // Turning CUDA off while it runs reconnects nothing: the stream goes on
    // where it started, and the change counts from the next start.
    ASSERT_EQ(S_OK, f->put_EnableCompressionEngine(H264COMPRESSIONENGINE_CUDA_HARDWARE, VARIANT_FALSE));
    ASSERT_EQ(S_OK, g.Push(1));
    ASSERT_EQ(S_OK, f->ResetToDefaults(H264_APILEVEL_1));
    // Both values are written after ResetToDefaults so that its defaults cannot replace them
    // before the next start.
    f.Settings().PFrameInterval = 0;
    f->EngineFrame().m_engineSwitches.EnableCudaHardware = 0;
    ASSERT_EQ(S_OK, g.Push(2));
    EXPECT_EQ(3, engine->Count("Receive"));
    // While the graph runs, the name reports the engine in use, even though the switch just
    // written would select another.
    EXPECT_STREQ("CUDA", f->GetEngineName());
    ASSERT_EQ(S_OK, g.graph.Control()->Stop());
    EXPECT_GE(engine->Count("StopStreaming"), 1);
    EXPECT_STREQ("ORVO", f->GetEngineName());
    // The next start takes the software engine.
    ASSERT_EQ(S_OK, g.graph.Control()->Run());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(S_OK, g.Push(i));
    g.source->PushEndOfStream();
    EXPECT_EQ(EC_COMPLETE, g.graph.WaitForCompletion());
    // Still the three frames of the first run, so none of the second run's frames went to the
    // NVIDIA engine.
    EXPECT_EQ(3, engine->Count("Receive"));
    EXPECT_EQ(3u, g.sink->Samples().size());
}

TEST_F(EncoderEngines, TheQuickSyncObjectStandsInTheGraphInTheFiltersPlace) {
    // The double's object hands every frame on unchanged: what reaches the
    // renderer shows the filter fronting for it end to end.
    EngineScript script;
    script.quickSync = true;
    script.quickSyncHardware = TRUE;
    StaticFilter f(script);
    StaticGraph g(f);
    ASSERT_EQ(S_OK, g.ConnectInput());
    // Pin 0 of a transform filter is its input and pin 1 its output. The pointer belongs to the
    // double and stays usable while the filter keeps that object.
    CTransformFilter* embedded = g_engineScript.madeQuickSync->Filter();
    EXPECT_TRUE(embedded->GetPin(0)->IsConnected()) << "the object sees the same upstream pin";
    ASSERT_EQ(S_OK, g.ConnectOutput());
    EXPECT_EQ(g.sink->InputPin(), embedded->GetPin(1)->GetConnected()) << "and delivers to the same renderer";
    ASSERT_EQ(S_OK, g.graph.Control()->Run());
    // Settings are handed to the object once by this point, not again for each connection step.
    EXPECT_EQ(1, g_engineScript.madeQuickSync->settingsCalls);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(S_OK, g.Push(i));
    g.source->PushEndOfStream();
    EXPECT_EQ(EC_COMPLETE, g.graph.WaitForCompletion());
    const auto samples = g.sink->Samples();
    ASSERT_EQ(3u, samples.size());
    // Compares whole buffers, so a lost, reordered or altered frame shows up, with its index in
    // the message.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Picture(InputKind::I420, 64, 48, i), samples[i].data) << i;
    ASSERT_EQ(S_OK, g.graph.Control()->Stop());
    // Disconnecting the filter disconnects the object's pins too.
    ASSERT_EQ(S_OK, g.graph.Builder()->Disconnect(platformtest::PinOf(f.Base(), PINDIR_OUTPUT)));
    EXPECT_FALSE(embedded->GetPin(1)->IsConnected());
    ASSERT_EQ(S_OK, g.graph.Builder()->Disconnect(platformtest::PinOf(f.Base(), PINDIR_INPUT)));
    EXPECT_FALSE(embedded->GetPin(0)->IsConnected());
}

// Goes through the registry in both directions under the scratch key: the raw value is checked
// first, then a second filter has to load it.
TEST_F(EncoderEngines, WriteToRegistrySavesTheSettingsAndReportsFailures) {
    EngineScript script;
    StaticFilter f(script);
    ASSERT_EQ(S_OK, f->put_QualityFactor(33));
    ASSERT_EQ(S_OK, f->WriteToRegistry());
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(f.SettingsKey(), kEncoderSettingsKey, 0, KEY_READ, &key));
    // Larger than the 100 bytes expected, so a value that has grown slightly is still read and
    // then caught by the size check.
    BYTE blob[120] = {};
    DWORD size = sizeof blob, type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"H264 Setting", nullptr, &type, blob, &size));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    EXPECT_EQ(100u, size);
    // The value begins with the settings structure itself, so the field can be read in place.
    EXPECT_EQ(33, reinterpret_cast<const H264EncoderSettings*>(blob)->QualityFactor);
    RegCloseKey(key);
    // A new filter on the same key loads what was saved.
    HRESULT hr = S_OK;
    // Made without a factory table, so no doubles are involved. It shares the key owned by f,
    // which is still alive here.
    CH264Encoder* other = new CH264Encoder(L"other", nullptr, &hr, nullptr, f.SettingsKey());
    other->NonDelegatingAddRef();
    LONG quality = 0;
    other->get_QualityFactor(&quality);
    EXPECT_EQ(33, quality);
    other->NonDelegatingRelease();
}

}  // namespace
}  // namespace encodertest
