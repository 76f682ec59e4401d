// Our filters in Wine's filter graph: source -> pass-through -> renderer,
// and the same with the pass-through DMO inside Wine's DMO wrapper filter.
#include <gtest/gtest.h>

#include <dmodshow.h>
#include <dmo.h>

#include <cstring>
#include <string>
#include <vector>

#include "ComFixture.h"
#include "GraphHelpers.h"
#include "PassThroughDmo.h"
#include "PassThroughTransform.h"
#include "RecordingSink.h"
#include "ScriptedSource.h"
#include "VideoTypes.h"
#include "com/ComModule.h"
#include "watchdog.h"

using platformtest::Graph;
using platformtest::PinOf;
using testsupport::ComPtr;

namespace {

// In units of 100 ns, so 333333 is about 33.3 ms, or 30 frames a second.
constexpr REFERENCE_TIME kFrameDuration = 333333;
constexpr int kFrames = 100;

// Gives each frame content and times that tell it from its neighbours. The bytes hold the low byte
// of i except the first, which holds the high byte: frame 99 is a 0 followed by 99s, and frame 300
// would be a 1 followed by 44s. Each stop equals the next start, so frame 1 runs from 333333 to
// 666666. Frames 0, 10, 20 and so on are sync points.
std::vector<ScriptedFrame> Script(const CMediaType& type, int count) {
  std::vector<ScriptedFrame> frames;
  for (int i = 0; i < count; ++i) {
    ScriptedFrame frame;
    frame.data.assign(type.GetSampleSize(), static_cast<BYTE>(i));
    frame.data[0] = static_cast<BYTE>(i >> 8);
    frame.start = i * kFrameDuration;
    frame.stop = (i + 1) * kFrameDuration;
    frame.syncPoint = i % 10 == 0;
    frame.discontinuity = i == 0;
    frames.push_back(frame);
  }
  return frames;
}

void ExpectDelivered(const std::vector<ScriptedFrame>& sent, const std::vector<RecordedSample>& got,
                     bool flagsKept) {
  // Ends the helper on a size mismatch, as the loop indexes got by the size of sent. The calling
  // test still goes on.
  ASSERT_EQ(sent.size(), got.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].data, got[i].data) << "sample " << i;
    EXPECT_EQ(S_OK, got[i].timeResult) << "sample " << i;
    EXPECT_EQ(sent[i].start, got[i].start) << "sample " << i;
    EXPECT_EQ(sent[i].stop, got[i].stop) << "sample " << i;
    EXPECT_EQ(sent[i].syncPoint, got[i].syncPoint) << "sample " << i;
    if (flagsKept) {
      EXPECT_EQ(sent[i].discontinuity, got[i].discontinuity) << "sample " << i;
    }
  }
}

// The calls the renderer saw, without the samples.
std::vector<std::string> StreamCalls(RecordingSink* sink) {
  std::vector<std::string> calls;
  for (const auto& call : sink->Calls())
    if (call != "Sample") calls.push_back(call);
  return calls;
}

// Links source, transform and sink in a new graph for each test and leaves it stopped. Derived
// fixtures swap the middle filter by overriding MakeTransform; what they return must be a
// PassThroughTransform, because SetUp casts to it.
class TransformGraph : public platformtest::ComTest {
 protected:
  virtual CUnknown* MakeTransform(HRESULT* phr) { return PassThroughTransform::CreateInstance(nullptr, phr); }
  void SetUp() override {
    ComTest::SetUp();
    type_ = platformtest::VideoInfoType(16, 16);
    source_ = ScriptedSource::Create(type_, type_.GetSampleSize());
    sink_ = RecordingSink::Create();
    HRESULT hr = S_OK;
    CUnknown* transform = MakeTransform(&hr);
    ASSERT_TRUE(transform && SUCCEEDED(hr));
    filter_ = static_cast<PassThroughTransform*>(transform);
    // CUnknown objects start with a reference count of zero, so this query takes the first
    // reference, owned by transform_. filter_ stays a borrowed pointer to the same object.
    transform->NonDelegatingQueryInterface(IID_IBaseFilter, transform_.OutVoid());
    ASSERT_EQ(S_OK, graph_.Create());
    ASSERT_EQ(S_OK, graph_.Add(source_, L"Source"));
    ASSERT_EQ(S_OK, graph_.Add(transform_.Get(), L"Pass-through"));
    ASSERT_EQ(S_OK, graph_.Add(sink_, L"Sink"));
    // One link agreed by our pins alone, the other by the graph's intelligent connect.
    ASSERT_EQ(S_OK, graph_.ConnectDirect(source_->OutputPin(), PinOf(transform_.Get(), PINDIR_INPUT)));
    ASSERT_EQ(S_OK, graph_.Connect(PinOf(transform_.Get(), PINDIR_OUTPUT), sink_->InputPin()));
  }
  // Runs after a failed SetUp too, hence the checks for a graph, a source and a sink. Streaming
  // stops while the filters are still connected, and the graph lets go of them before the fixture
  // drops its own references.
  void TearDown() override {
    if (graph_.Ok()) graph_.Control()->Stop();
    graph_.Release();
    transform_.Reset();
    if (source_) source_->Release();
    if (sink_) sink_->Release();
    ComTest::TearDown();
  }

  CMediaType type_;
  ScriptedSource* source_ = nullptr;
  RecordingSink* sink_ = nullptr;
  ComPtr<IBaseFilter> transform_;
  PassThroughTransform* filter_ = nullptr;  // the object behind transform_
  Graph graph_;
};

TEST_F(TransformGraph, HundredSamplesArriveInOrderWithTheirTimes) {
  testsupport::RunWithWatchdog("HundredSamplesArriveInOrderWithTheirTimes", 60000, [&] {
    AM_MEDIA_TYPE connected = {};
    // ConnectionMediaType fills in a format block that the caller owns, so it is freed after the
    // comparison.
    ASSERT_EQ(S_OK, sink_->InputPin()->ConnectionMediaType(&connected));
    EXPECT_TRUE(type_ == connected);
    FreeMediaType(connected);

    ASSERT_EQ(S_OK, graph_.Control()->Run());
    EXPECT_EQ(State_Running, graph_.State());
    // The segment ends at 100 * 333333 = 33333300, the stop time of the last frame.
    ASSERT_EQ(S_OK, source_->PushNewSegment(0, kFrames * kFrameDuration, 1.0));
    auto frames = Script(type_, kFrames);
    for (const auto& frame : frames) ASSERT_EQ(S_OK, source_->Push(frame));
    ASSERT_EQ(S_OK, source_->PushEndOfStream());
    EXPECT_EQ(EC_COMPLETE, graph_.WaitForCompletion());

    ExpectDelivered(frames, sink_->Samples(), true);
    EXPECT_EQ((std::vector<std::string>{"NewSegment", "EndOfStream"}), StreamCalls(sink_));
  });
}

// Makes four pushes for three recorded samples: frame 0 arrives while paused, frame 1 while
// running, and frame 2 is refused after Stop, then taken once the graph runs again. The sink's
// record survives the stop, so the final count covers both runs.
TEST_F(TransformGraph, PauseRunStopFollowTheGraph) {
  testsupport::RunWithWatchdog("PauseRunStopFollowTheGraph", 60000, [&] {
    auto frames = Script(type_, 3);
    ASSERT_EQ(S_OK, graph_.Control()->Pause());
    EXPECT_EQ(State_Paused, graph_.State());
    EXPECT_EQ(S_OK, source_->Push(frames[0])) << "paused filters take samples";
    ASSERT_EQ(S_OK, graph_.Control()->Run());
    EXPECT_EQ(State_Running, graph_.State());
    EXPECT_EQ(S_OK, source_->Push(frames[1]));
    ASSERT_EQ(S_OK, graph_.Control()->Stop());
    EXPECT_EQ(State_Stopped, graph_.State());
    EXPECT_TRUE(FAILED(source_->Push(frames[2]))) << "a stopped graph takes nothing";
    ASSERT_EQ(S_OK, graph_.Control()->Run());
    EXPECT_EQ(S_OK, source_->Push(frames[2])) << "running again after a stop";
    EXPECT_EQ(3u, sink_->Samples().size());
  });
}

// Frame 0 stays in the record although a flush follows it, frame 1 is refused in the middle, and
// frame 2 arrives in the new segment, so two samples remain. Data is accepted again after
// EndFlush, and the new segment has to precede the first sample that belongs to it.
TEST_F(TransformGraph, FlushNewSegmentAndEndOfStreamReachTheRenderer) {
  testsupport::RunWithWatchdog("FlushNewSegmentAndEndOfStreamReachTheRenderer", 60000, [&] {
    auto frames = Script(type_, 3);
    ASSERT_EQ(S_OK, graph_.Control()->Run());
    ASSERT_EQ(S_OK, source_->Push(frames[0]));
    // Quartz never flushes by itself: the calls a seeking host makes.
    ASSERT_EQ(S_OK, source_->PushBeginFlush());
    EXPECT_EQ(S_FALSE, source_->Push(frames[1])) << "samples are refused while flushing";
    ASSERT_EQ(S_OK, source_->PushEndFlush());
    ASSERT_EQ(S_OK, source_->PushNewSegment(kFrameDuration, 10 * kFrameDuration, 1.0));
    ASSERT_EQ(S_OK, source_->Push(frames[2]));
    ASSERT_EQ(S_OK, source_->PushEndOfStream());
    EXPECT_EQ(EC_COMPLETE, graph_.WaitForCompletion());

    EXPECT_EQ((std::vector<std::string>{"BeginFlush", "EndFlush", "NewSegment", "EndOfStream"}),
              StreamCalls(sink_));
    auto samples = sink_->Samples();
    ASSERT_EQ(2u, samples.size());
    EXPECT_EQ(frames[0].data, samples[0].data);
    EXPECT_EQ(frames[2].data, samples[1].data);
  });
}

TEST_F(TransformGraph, PinCallsQuartzNeverMakes) {
  IPin* input = PinOf(transform_.Get(), PINDIR_INPUT);
  IPin* output = PinOf(transform_.Get(), PINDIR_OUTPUT);
  struct FindCase {
    const wchar_t* id;
    IPin* expected;
  };
  for (const FindCase& c : {FindCase{L"XForm In", input}, FindCase{L"In", input},
                            FindCase{L"XForm Out", output}, FindCase{L"Out", output}}) {
    ComPtr<IPin> found;
    EXPECT_EQ(S_OK, transform_->FindPin(c.id, found.Out()));
    EXPECT_EQ(c.expected, found.Get());
  }
  ComPtr<IPin> none;
  EXPECT_EQ(VFW_E_NOT_FOUND, transform_->FindPin(L"Elsewhere", none.Out()));

  LPWSTR id = nullptr;
  ASSERT_EQ(S_OK, output->QueryId(&id));
  EXPECT_STREQ(L"XForm Out", id);
  CoTaskMemFree(id);

  EXPECT_EQ(S_OK, output->QueryAccept(&type_));
  // The input is connected with a 16x16 type, so the output turns 32x32 down, with S_FALSE rather
  // than an error code.
  CMediaType larger = platformtest::VideoInfoType(32, 32);
  EXPECT_EQ(S_FALSE, output->QueryAccept(&larger));

  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(S_OK, output->EnumMediaTypes(types.Out()));
  AM_MEDIA_TYPE* offered = nullptr;
  ULONG fetched = 0;
  ASSERT_EQ(S_OK, types->Next(1, &offered, &fetched));
  EXPECT_TRUE(type_ == *offered) << "the output offers the input's type";
  DeleteMediaType(offered);
  EXPECT_EQ(S_FALSE, types->Next(1, &offered, &fetched));
  EXPECT_EQ(0u, fetched);

  auto memInput = ComPtr<IPin>(input).As<IMemInputPin>(IID_IMemInputPin);
  ASSERT_TRUE(memInput);
  EXPECT_EQ(S_OK, memInput->ReceiveCanBlock());

  EXPECT_EQ(VFW_E_ALREADY_CONNECTED, output->Connect(sink_->InputPin(), nullptr));
  ASSERT_EQ(S_OK, graph_.Control()->Run());
  EXPECT_EQ(VFW_E_NOT_STOPPED, output->Disconnect());
}

// Reconnecting has to leave the same two pins linked, so the peer is checked by pointer and one
// sample is sent through the renewed connection.
TEST_F(TransformGraph, ReconnectPinGoesThroughTheGraph) {
  IPin* output = PinOf(transform_.Get(), PINDIR_OUTPUT);
  ASSERT_EQ(S_OK, filter_->ReconnectPin(output, nullptr));
  ComPtr<IPin> connected;
  ASSERT_EQ(S_OK, output->ConnectedTo(connected.Out()));
  EXPECT_EQ(sink_->InputPin(), connected.Get());
  ASSERT_EQ(S_OK, graph_.Control()->Run());
  EXPECT_EQ(S_OK, source_->Push(Script(type_, 1)[0]));
  EXPECT_EQ(1u, sink_->Samples().size());
}

// Hands two samples straight to the transform's input in one call, bypassing the source. The graph
// must run first, since GetBuffer fails on an allocator that is not committed. Both samples are
// held at once, so with fewer than two buffers the second GetBuffer would block until the watchdog
// steps in.
TEST_F(TransformGraph, ReceiveMultipleDeliversEverySample) {
  testsupport::RunWithWatchdog("ReceiveMultipleDeliversEverySample", 60000, [&] {
    ASSERT_EQ(S_OK, graph_.Control()->Run());
    auto input = ComPtr<IPin>(PinOf(transform_.Get(), PINDIR_INPUT)).As<IMemInputPin>(IID_IMemInputPin);
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(S_OK, input->GetAllocator(allocator.Out()));
    auto frames = Script(type_, 2);
    IMediaSample* samples[2] = {};
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(S_OK, allocator->GetBuffer(&samples[i], nullptr, nullptr, 0));
      BYTE* data = nullptr;
      samples[i]->GetPointer(&data);
      std::memcpy(data, frames[i].data.data(), frames[i].data.size());
      samples[i]->SetActualDataLength(static_cast<long>(frames[i].data.size()));
      samples[i]->SetTime(&frames[i].start, &frames[i].stop);
      samples[i]->SetSyncPoint(frames[i].syncPoint);
      samples[i]->SetDiscontinuity(frames[i].discontinuity);
    }
    long processed = 0;
    EXPECT_EQ(S_OK, input->ReceiveMultiple(samples, 2, &processed));
    EXPECT_EQ(2, processed);
    for (IMediaSample* sample : samples) sample->Release();
    ExpectDelivered(frames, sink_->Samples(), true);
  });
}

// Walks both kinds of enumerator to their ends and checks where each call leaves the position. The
// input pin comes before the output pin, so Reset followed by Skip(1) puts the enumerator on the
// output.
TEST_F(TransformGraph, EnumeratorsWalkResetSkipAndClone) {
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(S_OK, transform_->EnumPins(pins.Out()));
  IPin* got[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(S_FALSE, pins->Next(3, got, &fetched)) << "fewer than asked";
  ASSERT_EQ(2u, fetched);
  EXPECT_EQ(PinOf(transform_.Get(), PINDIR_INPUT), got[0]);
  EXPECT_EQ(PinOf(transform_.Get(), PINDIR_OUTPUT), got[1]);
  for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
  EXPECT_EQ(S_OK, pins->Reset());
  EXPECT_EQ(S_OK, pins->Skip(1));
  ComPtr<IEnumPins> clone;
  ASSERT_EQ(S_OK, pins->Clone(clone.Out()));
  ComPtr<IPin> next;
  ASSERT_EQ(S_OK, clone->Next(1, next.Out(), nullptr));
  EXPECT_EQ(PinOf(transform_.Get(), PINDIR_OUTPUT), next.Get()) << "the clone keeps the position";
  // One pin is left at this position, so skipping two cannot be done in full.
  EXPECT_EQ(S_FALSE, pins->Skip(2));
  EXPECT_EQ(E_INVALIDARG, pins->Next(2, got, nullptr)) << "a count above 1 needs the fetched count";

  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(S_OK, PinOf(transform_.Get(), PINDIR_OUTPUT)->EnumMediaTypes(types.Out()));
  EXPECT_EQ(S_OK, types->Skip(1));
  EXPECT_EQ(S_FALSE, types->Skip(1)) << "one type only";
  ComPtr<IEnumMediaTypes> typesClone;
  ASSERT_EQ(S_OK, types->Clone(typesClone.Out()));
  // The clone starts at the end, where the original stands after its skips, so it needs Reset
  // before it can yield the type.
  EXPECT_EQ(S_OK, typesClone->Reset());
  AM_MEDIA_TYPE* type = nullptr;
  ASSERT_EQ(S_OK, typesClone->Next(1, &type, nullptr));
  EXPECT_TRUE(type_ == *type);
  DeleteMediaType(type);
}

// Holds every sample in Transform until the test opens the gate.
class GatedTransform : public PassThroughTransform {
 public:
  // Both events are manual-reset and start unsignalled: once set they stay set, so later samples
  // pass the opened gate without waiting.
  GatedTransform()
      : PassThroughTransform(L"Gated transform", nullptr),
        gate(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        inTransform(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~GatedTransform() override {
    CloseHandle(gate);
    CloseHandle(inTransform);
  }
  // Announces the sample before waiting, so whoever waits on inTransform knows that a Receive is
  // under way and held here.
  HRESULT Transform(IMediaSample* input, IMediaSample* output) override {
    SetEvent(inTransform);
    WaitForSingleObject(gate, INFINITE);
    return PassThroughTransform::Transform(input, output);
  }
  // Leaves a mark that the test reads from another thread to see whether stopping overtook the
  // held sample.
  HRESULT StopStreaming() override {
    stopped = true;
    return S_OK;
  }
  HANDLE gate;
  HANDLE inTransform;
  volatile bool stopped = false;
};

class GatedTransformGraph : public TransformGraph {
 protected:
  // Keeps a borrowed, typed pointer for the test, while transform_ owns the object. The HRESULT is
  // left alone, so the S_OK that SetUp put there stands.
  CUnknown* MakeTransform(HRESULT*) override { return gated_ = new GatedTransform(); }
  GatedTransform* gated_ = nullptr;
};

// Arguments and result of one push on another thread. It lives on the test's stack, so the test
// has to wait for that thread before it returns, and result holds the outcome only after that
// wait.
struct PushCall {
  ScriptedSource* source;
  ScriptedFrame frame;
  HRESULT result;
};

DWORD WINAPI PushOnAnotherThread(LPVOID parameter) {
  auto* call = static_cast<PushCall*>(parameter);
  call->result = call->source->Push(call->frame);
  return 0;
}

DWORD WINAPI StopGraphOnAnotherThread(LPVOID parameter) {
  static_cast<IMediaControl*>(parameter)->Stop();
  return 0;
}

// Holds a Receive inside Transform, starts Stop on a second thread and checks that Stop neither
// returns nor reaches StopStreaming until the gate opens. Both calls block while the gate is shut,
// so each needs a thread of its own.
TEST_F(GatedTransformGraph, StopWaitsForTheReceiveInProgress) {
  testsupport::RunWithWatchdog("StopWaitsForTheReceiveInProgress", 60000, [&] {
    ASSERT_EQ(S_OK, graph_.Control()->Run());
    PushCall push{source_, Script(type_, 1)[0], E_FAIL};
    HANDLE pusher = CreateThread(nullptr, 0, &PushOnAnotherThread, &push, 0, nullptr);
    // Without this wait Stop could finish before the sample had entered Transform.
    WaitForSingleObject(gated_->inTransform, INFINITE);
    HANDLE stopper = CreateThread(nullptr, 0, &StopGraphOnAnotherThread, graph_.Control(), 0, nullptr);
    // Only one direction can be seen without timing: Stop must not get ahead.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(stopper, 200));
    EXPECT_FALSE(gated_->stopped) << "StopStreaming ran during a Receive";
    SetEvent(gated_->gate);
    WaitForSingleObject(pusher, INFINITE);
    WaitForSingleObject(stopper, INFINITE);
    CloseHandle(pusher);
    CloseHandle(stopper);
    // The graph may have stopped the renderer first: it then refuses the sample.
    EXPECT_TRUE(push.result == S_OK || push.result == VFW_E_WRONG_STATE) << std::hex << push.result;
    EXPECT_TRUE(gated_->stopped);
  });
}

const ComClassEntry kTestObjects[] = {
    {&CLSID_PassThroughDmo, &CreateComObject<PassThroughDmo>, nullptr},
};

// The DMO as Wine's wrapper filter finds it: a class object registered for
// this process, made by our COM module.
class DmoWrapperGraph : public platformtest::ComTest {
 protected:
  // The order matters. The class object is registered before the wrapper's Init, which creates the
  // DMO by its CLSID, and Init comes before the connections, as the wrapper's pins stand for the
  // DMO's streams. The call log belongs to the class rather than to an object, so it is emptied to
  // keep out calls from an earlier test.
  void SetUp() override {
    ComTest::SetUp();
    g_comModule.Init(kTestObjects, 1, GetModuleHandleW(nullptr));
    ComPtr<IUnknown> factory;
    ASSERT_EQ(S_OK, g_comModule.GetClassObject(CLSID_PassThroughDmo, IID_IUnknown, factory.OutVoid()));
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_PassThroughDmo, factory.Get(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie_));
    PassThroughDmo::ClearCallLog();
    type_ = platformtest::VideoInfoType(16, 16);
    source_ = ScriptedSource::Create(type_, type_.GetSampleSize());
    sink_ = RecordingSink::Create();
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IBaseFilter, wrapper_.OutVoid()));
    auto init = wrapper_.As<IDMOWrapperFilter>(IID_IDMOWrapperFilter);
    ASSERT_TRUE(init);
    ASSERT_EQ(S_OK, init->Init(CLSID_PassThroughDmo, DMOCATEGORY_VIDEO_EFFECT));
    ASSERT_EQ(S_OK, graph_.Create());
    ASSERT_EQ(S_OK, graph_.Add(source_, L"Source"));
    ASSERT_EQ(S_OK, graph_.Add(wrapper_.Get(), L"DMO wrapper"));
    ASSERT_EQ(S_OK, graph_.Add(sink_, L"Sink"));
    ASSERT_EQ(S_OK, graph_.ConnectDirect(source_->OutputPin(), PinOf(wrapper_.Get(), PINDIR_INPUT)));
    ASSERT_EQ(S_OK, graph_.ConnectDirect(PinOf(wrapper_.Get(), PINDIR_OUTPUT), sink_->InputPin()));
  }
  // Lets go of the graph and the wrapper, and with them the DMO, before the registration is
  // revoked and the module terminated. A zero cookie means SetUp never got as far as registering.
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

  DWORD cookie_ = 0;
  CMediaType type_;
  ScriptedSource* source_ = nullptr;
  RecordingSink* sink_ = nullptr;
  ComPtr<IBaseFilter> wrapper_;
  Graph graph_;
};

int CountCalls(const std::vector<std::string>& calls, const std::string& name) {
  int count = 0;
  for (const auto& call : calls)
    if (call == name) ++count;
  return count;
}

// Sends the same script through the DMO, but leaves the discontinuity flags out of the comparison.
// The log must show as many ProcessInput calls as samples pushed, 100, against a single allocation
// of streaming resources.
TEST_F(DmoWrapperGraph, HundredSamplesPassThroughTheWrappedDmo) {
  testsupport::RunWithWatchdog("HundredSamplesPassThroughTheWrappedDmo", 60000, [&] {
    ASSERT_EQ(S_OK, graph_.Control()->Run());
    auto frames = Script(type_, kFrames);
    for (const auto& frame : frames) ASSERT_EQ(S_OK, source_->Push(frame));
    ASSERT_EQ(S_OK, source_->PushEndOfStream());
    EXPECT_EQ(EC_COMPLETE, graph_.WaitForCompletion());

    ExpectDelivered(frames, sink_->Samples(), false);
    auto calls = PassThroughDmo::CallLog();
    EXPECT_EQ(kFrames, CountCalls(calls, "ProcessInput"));
    EXPECT_EQ(1, CountCalls(calls, "AllocateStreamingResources"))
        << "the template allocates at the first ProcessInput";
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ("Discontinuity", calls[calls.size() - 3]) << "end of stream drains the DMO";
    EXPECT_EQ("ProcessOutput", calls[calls.size() - 2]);
    EXPECT_EQ("Flush", calls.back());
  });
}

TEST_F(DmoWrapperGraph, TheWrapperAggregatesTheDmo) {
  // The wrapper's identity hands out the DMO's IMediaObject.
  auto object = wrapper_.As<IMediaObject>(IID_IMediaObject);
  ASSERT_TRUE(object);
  // COM requires that asking an object for IUnknown gives the same pointer through whichever
  // interface the question is put, so equal pointers show that the DMO answers as part of the
  // wrapper.
  auto identity = object.As<IUnknown>(IID_IUnknown);
  auto wrapperIdentity = wrapper_.As<IUnknown>(IID_IUnknown);
  EXPECT_EQ(wrapperIdentity.Get(), identity.Get());
  DWORD inputs = 0;
  DWORD outputs = 0;
  EXPECT_EQ(S_OK, object->GetStreamCount(&inputs, &outputs));
  EXPECT_EQ(1u, inputs);
  EXPECT_EQ(1u, outputs);
}

}  // namespace
