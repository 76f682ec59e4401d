// Errors stored in the pending-error slots come back as the real HRESULT at
// the streaming entry point; an error of the filter itself aborts the graph.
#include <gtest/gtest.h>

#include <new>

#include "ComFixture.h"
#include "GraphHelpers.h"
#include "PassThroughTransform.h"
#include "RecordingSink.h"
#include "ScriptedSource.h"
#include "VideoTypes.h"
#include "dshow/Thread.h"
#include "watchdog.h"

using platformtest::CountEvents;
using platformtest::Graph;
using platformtest::PinOf;
using testsupport::ComPtr;

namespace {

// Two distinct failure codes let a test tell which slot an error came from.
constexpr HRESULT kOwnFailure = static_cast<HRESULT>(0x80040BADL);
constexpr HRESULT kDownstreamFailure = static_cast<HRESULT>(0x80040BEEL);

// A filter without pins, to look at the filter's slots alone.
class SlotFilter : public CBaseFilter {
 public:
  // The base class starts with no references; this takes the one that TearDown releases.
  SlotFilter() : CBaseFilter(L"Slot filter", nullptr, &m_csFilter, GUID_NULL) { NonDelegatingAddRef(); }
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  void SetNotifyOnError(BOOL notify) { m_bNotifyOnError = notify; }

 private:
  CCritSec m_csFilter;
};

// The filter sits in a graph because an abort is reported as an event to that graph, where
// TakeEvents picks it up.
class FilterErrorSlots : public platformtest::ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    filter_ = new SlotFilter();
    ASSERT_EQ(S_OK, graph_.Create());
    ASSERT_EQ(S_OK, graph_.Add(filter_, L"Slots"));
  }
  void TearDown() override {
    graph_.Release();
    filter_->Release();
    ComTest::TearDown();
  }
  SlotFilter* filter_ = nullptr;
  Graph graph_;
};

// Each row fills the slots, asks CheckPendingError once for the answer and a second time to see
// the slots empty. A pending error comes from downstream and is returned quietly; an abort error
// is the filter's own and is also sent as EC_ERRORABORT while notification is on. With both
// stored, kDownstreamFailure comes back and the abort error is dropped unsent.
TEST_F(FilterErrorSlots, FilterSlotsFollowTheProtocol) {
  struct Case {
    const char* name;
    HRESULT pending;  // stored first when nonzero-or-zero store is wanted
    // Tells storing zero from storing nothing, since pending is 0 in both cases.
    bool storePending;
    HRESULT abort;
    bool storeAbort;
    BOOL notify;
    HRESULT argument;
    HRESULT expected;
    int aborts;  // EC_ERRORABORT events
  };
  const Case cases[] = {
      {"nothing stored passes the result", 0, false, 0, false, TRUE, S_OK, S_OK, 0},
      {"nothing stored passes S_FALSE", 0, false, 0, false, TRUE, S_FALSE, S_FALSE, 0},
      {"pending error returned, nobody told", kDownstreamFailure, true, 0, false, TRUE,
       E_ABORTED_BY_DOWNSTREAM_FILTER, kDownstreamFailure, 0},
      {"zero pending error stores nothing", 0, true, 0, false, TRUE, S_OK, S_OK, 0},
      {"abort error returned and sent", 0, false, kOwnFailure, true, TRUE,
       E_ABORTED_BY_THIS_FILTER, kOwnFailure, 1},
      {"abort error not sent when notify is off", 0, false, kOwnFailure, true, FALSE,
       E_ABORTED_BY_THIS_FILTER, kOwnFailure, 0},
      {"both stored: the pending error wins, no abort", kDownstreamFailure, true, kOwnFailure,
       true, TRUE, S_OK, kDownstreamFailure, 0},
  };
  for (const Case& c : cases) {
    // Drains what is queued, so that the counts below belong to this row.
    graph_.TakeEvents();
    filter_->SetNotifyOnError(c.notify);
    if (c.storePending) {
      // Storing a failure returns a sentinel in place of the real code; storing zero returns S_OK
      // and leaves the slot empty.
      EXPECT_EQ(c.pending ? E_ABORTED_BY_DOWNSTREAM_FILTER : S_OK, filter_->SetPendingError(c.pending))
          << c.name;
    }
    if (c.storeAbort) {
      EXPECT_EQ(c.abort ? E_ABORTED_BY_THIS_FILTER : S_OK, filter_->SetAbortError(c.abort)) << c.name;
    }
    EXPECT_EQ(c.expected, filter_->CheckPendingError(c.argument)) << c.name;
    EXPECT_EQ(S_OK, filter_->CheckPendingError(S_OK)) << c.name << ": both slots are cleared";
    auto events = graph_.TakeEvents();
    EXPECT_EQ(c.aborts, CountEvents(events, EC_ERRORABORT)) << c.name;
    for (const auto& event : events) {
      if (event.code != EC_ERRORABORT) continue;
      EXPECT_EQ(c.abort, static_cast<HRESULT>(event.param1)) << c.name;
      EXPECT_EQ(0, event.param2) << c.name;
    }
  }
}

// The pending slot holds one error, so the later kOwnFailure replaces kDownstreamFailure.
// ClearPendingErrors empties both slots without reporting the abort.
TEST_F(FilterErrorSlots, SecondStoreOverwritesAndClearEmpties) {
  filter_->SetPendingError(kDownstreamFailure);
  filter_->SetPendingError(kOwnFailure);
  EXPECT_EQ(kOwnFailure, filter_->CheckPendingError(S_OK));
  filter_->SetPendingError(kDownstreamFailure);
  filter_->SetAbortError(kOwnFailure);
  filter_->ClearPendingErrors();
  EXPECT_EQ(S_OK, filter_->CheckPendingError(S_OK));
  EXPECT_EQ(0, CountEvents(graph_.TakeEvents(), EC_ERRORABORT));
}

// An output pin made without a filter: only its slots are used.
class LonePin : public CBaseOutputPin {
 public:
  explicit LonePin(HRESULT* phr) : CBaseOutputPin(L"Lone pin", nullptr, &lock_, phr, L"Out") {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }

 private:
  CCritSec lock_;
};

// OnError takes a pin's own slots in the same order: pending first, then abort, else the argument
// unchanged. The abort error still comes back although there is no filter to send an event.
TEST(OutputPinSlots, OnErrorWithoutAFilter) {
  HRESULT hr = S_OK;
  LonePin pin(&hr);
  struct Case {
    const char* name;
    HRESULT pending;
    HRESULT abort;
    HRESULT argument;
    HRESULT expected;
  };
  const Case cases[] = {
      {"nothing stored", 0, 0, S_FALSE, S_FALSE},
      {"pending error", kDownstreamFailure, 0, S_OK, kDownstreamFailure},
      {"abort error, nobody to notify", 0, kOwnFailure, S_OK, kOwnFailure},
      {"both: pending first", kDownstreamFailure, kOwnFailure, S_OK, kDownstreamFailure},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.pending ? E_ABORTED_BY_DOWNSTREAM_FILTER : S_OK, pin.SetPendingError(c.pending));
    EXPECT_EQ(c.abort ? E_ABORTED_BY_THIS_FILTER : S_OK, pin.SetAbortError(c.abort));
    EXPECT_EQ(c.expected, pin.OnError(c.argument)) << c.name;
    EXPECT_EQ(S_OK, pin.OnError(S_OK)) << c.name << ": both slots are cleared";
  }
}

// Delivers each output sample on a worker thread, as an encoder's engine
// does. A failure met there is parked and returned by the next Receive.
class WorkerDeliveringTransform : public PassThroughTransform, public CAMThread {
 public:
  // Returns the filter with one reference, which the caller must release.
  static WorkerDeliveringTransform* Make() {
    auto* filter = new WorkerDeliveringTransform();
    filter->NonDelegatingAddRef();
    return filter;
  }
  CBaseOutputPin* Output() { return m_pOutput; }
  // idle_ is signalled while no delivery is under way. Being manual-reset, it lets all waiters
  // through and stays signalled until the next sample is queued.
  void WaitIdle() { WaitForSingleObject(idle_, INFINITE); }
  // The worker fails this sample itself (counted from 0).
  void FailOwnWorkAt(int index) { failAt_ = index; }

  // Starts a new worker for each run, with idle_ signalled so that the first Receive does not
  // wait.
  HRESULT StartStreaming() override {
    ResetEvent(idle_);
    SetEvent(idle_);
    return Create() ? S_OK : E_FAIL;
  }
  // Lets the current delivery finish before asking the worker to leave; CallWorker then blocks
  // until the worker replies.
  HRESULT StopStreaming() override {
    WaitForSingleObject(idle_, INFINITE);
    if (ThreadExists()) CallWorker(kStop);
    // The worker still runs after its reply: the filter may go right after
    // the stop, so the thread must have ended first.
    if (HANDLE thread = TakeThreadHandle()) {
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
    return S_OK;
  }

  // Hands the worker one sample at a time. It returns S_OK as soon as the delivery is queued, so a
  // failure of that delivery can only be reported by a later call, whose own sample is then not
  // processed.
  HRESULT Receive(IMediaSample* sample) override {
    // The previous delivery has finished: its error, if any, is parked now.
    WaitForSingleObject(idle_, INFINITE);
    HRESULT hr = CheckPendingError(S_OK);
    if (FAILED(hr)) return hr;
    IMediaSample* out = nullptr;
    hr = InitializeOutputSample(sample, &out);
    if (FAILED(hr)) return hr;
    hr = Transform(sample, out);
    if (FAILED(hr)) {
      out->Release();
      return hr;
    }
    // The worker takes over this reference. The pointer is stored and idle_ reset before the
    // request is posted: a later reset could wipe out the signal of a worker that had already
    // finished, and the next wait would never end.
    outgoing_ = out;
    ResetEvent(idle_);
    if (!PostRequest(kDeliver)) {
      // No request was queued, so the reference is still owned here, and idle_ must be signalled
      // again for the next wait to end.
      outgoing_ = nullptr;
      out->Release();
      SetEvent(idle_);
      return E_UNEXPECTED;
    }
    return S_OK;
  }

  // Serves one request per sample until told to stop. An error is parked before idle_ is set, so a
  // Receive woken by the event is sure to find it. The sample is released before that too, so none
  // is held here when StopStreaming goes on.
  DWORD ThreadProc() override {
    for (;;) {
      DWORD request = GetRequest();
      if (request == kStop) {
        Reply(0);
        return 0;
      }
      IMediaSample* out = outgoing_;
      outgoing_ = nullptr;
      // The count runs on across stops and starts, as nothing resets index_. With failAt_ at -1 no
      // sample matches.
      if (index_++ == failAt_) {
        // The sample is dropped here, but the graph hears of it only when the next Receive checks
        // the slots.
        SetAbortError(kOwnFailure);
      } else {
        HRESULT hr = m_pOutput->Deliver(out);
        if (FAILED(hr)) SetPendingError(hr);
      }
      out->Release();
      SetEvent(idle_);
    }
  }

 private:
  static constexpr DWORD kDeliver = 1;
  static constexpr DWORD kStop = 2;
  WorkerDeliveringTransform()
      : PassThroughTransform(L"Worker-delivering transform", nullptr),
        idle_(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}
  ~WorkerDeliveringTransform() override { CloseHandle(idle_); }

  HANDLE idle_;
  IMediaSample* volatile outgoing_ = nullptr;
  int index_ = 0;
  int failAt_ = -1;
};

class ParkedErrorGraph : public platformtest::ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    type_ = platformtest::VideoInfoType(16, 16);
    source_ = ScriptedSource::Create(type_, type_.GetSampleSize());
    sink_ = RecordingSink::Create();
    transform_ = WorkerDeliveringTransform::Make();
    IBaseFilter* transform = transform_;
    ASSERT_EQ(S_OK, graph_.Create());
    ASSERT_EQ(S_OK, graph_.Add(source_, L"Source"));
    ASSERT_EQ(S_OK, graph_.Add(transform, L"Worker"));
    ASSERT_EQ(S_OK, graph_.Add(sink_, L"Sink"));
    ASSERT_EQ(S_OK, graph_.ConnectDirect(source_->OutputPin(), PinOf(transform, PINDIR_INPUT)));
    ASSERT_EQ(S_OK, graph_.ConnectDirect(PinOf(transform, PINDIR_OUTPUT), sink_->InputPin()));
  }
  // Stop ends the worker thread, so the transform can go without a thread still using it.
  void TearDown() override {
    if (graph_.Ok()) graph_.Control()->Stop();
    graph_.Release();
    static_cast<IBaseFilter*>(transform_)->Release();
    source_->Release();
    sink_->Release();
    ComTest::TearDown();
  }
  ScriptedFrame Frame(int i) {
    ScriptedFrame frame;
    frame.data.assign(type_.GetSampleSize(), static_cast<BYTE>(i));
    frame.start = i * 333333;
    frame.stop = (i + 1) * 333333;
    return frame;
  }

  CMediaType type_;
  ScriptedSource* source_ = nullptr;
  RecordingSink* sink_ = nullptr;
  WorkerDeliveringTransform* transform_ = nullptr;
  Graph graph_;
};

// The sink records frame 2 and fails it on the worker, while its Push returns S_OK. Push of frame
// 3 waits for the worker, finds the error and returns it with frame 3 undelivered, and frame 4
// goes through. Frames 0, 1, 2 and 4 make the four samples.
TEST_F(ParkedErrorGraph, DownstreamFailureReturnsWithTheNextReceive) {
  testsupport::RunWithWatchdog("DownstreamFailureReturnsWithTheNextReceive", 60000, [&] {
    sink_->FailSample(2, kDownstreamFailure);
    ASSERT_EQ(S_OK, graph_.Control()->Run());
    graph_.TakeEvents();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(S_OK, source_->Push(Frame(i))) << i;
    EXPECT_EQ(kDownstreamFailure, source_->Push(Frame(3))) << "the failure parked on the worker";
    EXPECT_EQ(S_OK, source_->Push(Frame(4))) << "returned once";
    // Frame 4 may still be with the worker when its Push returns.
    transform_->WaitIdle();
    EXPECT_EQ(4u, sink_->Samples().size()) << "frame 3 went back with the parked error";
    EXPECT_EQ(0, CountEvents(graph_.TakeEvents(), EC_ERRORABORT))
        << "the downstream filter reports its own failure";
  });
}

// Frame 0 is delivered, frame 1 fails on the worker without reaching the sink, and the Push of
// frame 2 meets the parked error. That check raises the event and ends the stream downstream,
// after which frame 3 is turned away at the input.
TEST_F(ParkedErrorGraph, OwnFailureAbortsTheGraph) {
  testsupport::RunWithWatchdog("OwnFailureAbortsTheGraph", 60000, [&] {
    transform_->FailOwnWorkAt(1);
    ASSERT_EQ(S_OK, graph_.Control()->Run());
    graph_.TakeEvents();
    EXPECT_EQ(S_OK, source_->Push(Frame(0)));
    EXPECT_EQ(S_OK, source_->Push(Frame(1)));
    EXPECT_EQ(kOwnFailure, source_->Push(Frame(2))) << "the real error, not the sentinel";
    EXPECT_EQ(VFW_E_RUNTIME_ERROR, source_->Push(Frame(3))) << "the input refuses further samples";
    auto events = graph_.TakeEvents();
    ASSERT_EQ(1, CountEvents(events, EC_ERRORABORT));
    for (const auto& event : events) {
      if (event.code == EC_ERRORABORT) {
        EXPECT_EQ(kOwnFailure, static_cast<HRESULT>(event.param1));
      }
    }
    auto calls = sink_->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("EndOfStream", calls.back()) << "downstream hears the end of the stream";
    EXPECT_EQ(1u, sink_->Samples().size());
  });
}

TEST_F(ParkedErrorGraph, NewSegmentStartsClean) {
  testsupport::RunWithWatchdog("NewSegmentStartsClean", 60000, [&] {
    sink_->FailSample(0, kDownstreamFailure);
    ASSERT_EQ(S_OK, graph_.Control()->Run());
    EXPECT_EQ(S_OK, source_->Push(Frame(0)));
    transform_->WaitIdle();  // the failed delivery is parked now
    // Fills the second slot by hand. Left in place, this error would surface as an event at the
    // next check.
    transform_->SetAbortError(kOwnFailure);
    ASSERT_EQ(S_OK, source_->PushNewSegment(0, 1000000, 1.0));
    EXPECT_EQ(S_OK, source_->Push(Frame(1))) << "both slots cleared by the new segment";
    EXPECT_EQ(0, CountEvents(graph_.TakeEvents(), EC_ERRORABORT));
  });
}

TEST_F(ParkedErrorGraph, OutputPinAbortErrorStopsTheStream) {
  testsupport::RunWithWatchdog("OutputPinAbortErrorStopsTheStream", 60000, [&] {
    ASSERT_EQ(S_OK, graph_.Control()->Run());
    graph_.TakeEvents();
    EXPECT_EQ(S_OK, source_->Push(Frame(0)));
    // With no delivery running, no late sample can follow EndOfStream in the sink's record.
    transform_->WaitIdle();
    CBaseOutputPin* output = transform_->Output();
    EXPECT_EQ(E_ABORTED_BY_THIS_FILTER, output->SetAbortError(kOwnFailure));
    // An abort met by the output pin has the same effects as one found by Receive: the real code,
    // one event, the end of the stream downstream and an input that refuses the next frame.
    EXPECT_EQ(kOwnFailure, output->OnError(S_OK));
    EXPECT_EQ(S_OK, output->OnError(S_OK)) << "the slots are cleared";
    auto events = graph_.TakeEvents();
    EXPECT_EQ(1, CountEvents(events, EC_ERRORABORT));
    auto calls = sink_->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("EndOfStream", calls.back());
    EXPECT_EQ(VFW_E_RUNTIME_ERROR, source_->Push(Frame(1)));
  });
}

}  // namespace
