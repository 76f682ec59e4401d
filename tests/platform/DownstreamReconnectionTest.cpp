// ReconnectDownstream in Wine's filter graph: source -> pass-through ->
// renderer is reconnected with a new type from the source's output pin, in
// every run state, and a renderer that refuses the new type is a failure.
#include <gtest/gtest.h>

#include <string>

#include "ComFixture.h"
#include "DownstreamReconnection.h"
#include "GraphHelpers.h"
#include "PassThroughTransform.h"
#include "RecordingSink.h"
#include "ScriptedSource.h"
#include "VideoTypes.h"
#include "watchdog.h"

using platformtest::Graph;
using platformtest::PinOf;
using testsupport::ComPtr;

namespace {

const char* StateName(OAFilterState state) {
  return state == State_Running ? "running" : state == State_Paused ? "paused" : "stopped";
}

// The media type of the pin's connection; GUID_NULL major type when it has none.
CMediaType ConnectionType(IPin* pin) {
  AM_MEDIA_TYPE type = {};
  CMediaType result;
  // The pin returns a copy with its own format block. Assigning to the result duplicates it, so
  // the original is freed here.
  if (pin->ConnectionMediaType(&type) == S_OK) {
    result = type;
    FreeMediaType(type);
  }
  return result;
}

// ConnectedTo adds a reference to the peer it returns, which the smart pointer drops on leaving.
bool IsConnected(IPin* pin) {
  ComPtr<IPin> peer;
  return pin->ConnectedTo(peer.Out()) == S_OK;
}

// Builds a fresh source, pass-through and sink chain for each test, connected with the old type.
// The new type differs in size, so a link left on the old type cannot pass for a reconnected one.
class ReconnectionGraph : public platformtest::ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    oldType_ = platformtest::VideoInfoType(16, 16);
    newType_ = platformtest::VideoInfoType(32, 24);
    // Uses the sample size of the new, larger type (768 pixels against 256), because a frame of
    // that size is pushed after the reconnection.
    source_ = ScriptedSource::Create(oldType_, newType_.GetSampleSize());
    sink_ = RecordingSink::Create();
    HRESULT hr = S_OK;
    CUnknown* transform = PassThroughTransform::CreateInstance(nullptr, &hr);
    ASSERT_TRUE(transform && SUCCEEDED(hr));
    // A new CUnknown starts with no references; this query takes the first one, and the smart
    // pointer owns it.
    transform->NonDelegatingQueryInterface(IID_IBaseFilter, transform_.OutVoid());
    ASSERT_EQ(S_OK, graph_.Create());
    ASSERT_EQ(S_OK, graph_.Add(source_, L"Source"));
    ASSERT_EQ(S_OK, graph_.Add(transform_.Get(), L"Pass-through"));
    ASSERT_EQ(S_OK, graph_.Add(sink_, L"Sink"));
    // The links are made from the source down, since the pass-through needs its input type before
    // it can offer an output type.
    ASSERT_EQ(S_OK, graph_.ConnectDirect(source_->OutputPin(), TransformIn()));
    ASSERT_EQ(S_OK, graph_.ConnectDirect(TransformOut(), sink_->InputPin()));
    ASSERT_TRUE(oldType_ == ConnectionType(sink_->InputPin()));
  }
  // Streaming stops first, then the graph lets go of its filters, then the test drops its own
  // references, all before COM is closed. The checks cover a SetUp that failed halfway.
  void TearDown() override {
    if (graph_.Ok()) graph_.Control()->Stop();
    graph_.Release();
    transform_.Reset();
    if (source_) source_->Release();
    if (sink_) sink_->Release();
    ComTest::TearDown();
  }

  IPin* TransformIn() { return PinOf(transform_.Get(), PINDIR_INPUT); }
  IPin* TransformOut() { return PinOf(transform_.Get(), PINDIR_OUTPUT); }

  // Makes no call for the stopped state and relies on the graph being stopped already, which
  // RestoreOldChain sees to. The final assertion catches a graph that is not.
  void EnterState(OAFilterState state) {
    if (state == State_Running) {
      ASSERT_TRUE(SUCCEEDED(graph_.Control()->Run()));
    } else if (state == State_Paused) {
      ASSERT_TRUE(SUCCEEDED(graph_.Control()->Pause()));
    }
    ASSERT_EQ(state, graph_.State());
  }

  // Back to the chain of SetUp, stopped.
  void RestoreOldChain() {
    ASSERT_EQ(S_OK, graph_.Control()->Stop());
    // The source has to offer the old type again before the reconnection asks for it.
    source_->SetMediaType(oldType_);
    ASSERT_EQ(S_OK, ReconnectDownstream(graph_.Builder(), source_->OutputPin(), &oldType_));
    // Reconnecting only follows links that exist. After a refused type the sink is left
    // unconnected, so that last link has to be made by hand.
    if (!IsConnected(sink_->InputPin())) {
      ASSERT_EQ(S_OK, graph_.ConnectDirect(TransformOut(), sink_->InputPin()));
    }
    ASSERT_TRUE(oldType_ == ConnectionType(sink_->InputPin()));
  }

  // The source's setting changed: it now offers the new type, as the encoder does.
  HRESULT ReconnectWithNewType() {
    source_->SetMediaType(newType_);
    return ReconnectDownstream(graph_.Builder(), source_->OutputPin(), &newType_);
  }

  CMediaType oldType_;
  CMediaType newType_;
  ScriptedSource* source_ = nullptr;
  RecordingSink* sink_ = nullptr;
  ComPtr<IBaseFilter> transform_;
  Graph graph_;
};

// Stopped and paused graphs stay stopped; a running one runs again.
struct StateCase {
  OAFilterState before;
  OAFilterState after;
};
const StateCase kStateCases[] = {
    {State_Stopped, State_Stopped}, {State_Paused, State_Stopped}, {State_Running, State_Running}};

TEST_F(ReconnectionGraph, NewTypeReachesTheRendererInEveryRunState) {
  testsupport::RunWithWatchdog("NewTypeReachesTheRendererInEveryRunState", 60000, [&] {
    for (const StateCase& c : kStateCases) {
      SCOPED_TRACE(StateName(c.before));
      // A failed ASSERT inside a helper leaves only the helper; this wrapper makes the test stop
      // as well.
      ASSERT_NO_FATAL_FAILURE(RestoreOldChain());
      ASSERT_NO_FATAL_FAILURE(EnterState(c.before));

      ASSERT_EQ(S_OK, ReconnectWithNewType());
      EXPECT_EQ(c.after, graph_.State());
      EXPECT_TRUE(newType_ == ConnectionType(TransformIn()));
      EXPECT_TRUE(newType_ == ConnectionType(TransformOut()));
      EXPECT_TRUE(newType_ == ConnectionType(sink_->InputPin()));

      // The rebuilt chain carries a sample of the new size to the renderer.
      if (c.after != State_Running) {
        ASSERT_EQ(S_OK, graph_.Control()->Run());
      }
      // The sink keeps the samples of earlier cases, so the check is for one more than before and
      // not for a fixed number.
      const size_t received = sink_->Samples().size();
      ScriptedFrame frame;
      frame.data.assign(newType_.GetSampleSize(), 0x5A);
      // The samples are read right after Push without waiting, so the test counts on delivery
      // being finished when Push returns.
      ASSERT_EQ(S_OK, source_->Push(frame));
      auto samples = sink_->Samples();
      ASSERT_EQ(received + 1, samples.size());
      EXPECT_EQ(frame.data, samples.back().data);
    }
  });
}

TEST_F(ReconnectionGraph, RendererRefusingTheNewTypeIsAFailure) {
  testsupport::RunWithWatchdog("RendererRefusingTheNewTypeIsAFailure", 60000, [&] {
    for (const StateCase& c : kStateCases) {
      SCOPED_TRACE(StateName(c.before));
      ASSERT_NO_FATAL_FAILURE(RestoreOldChain());
      ASSERT_NO_FATAL_FAILURE(EnterState(c.before));

      // Set only after the old chain is up, so the refusal affects the reconnection alone. The
      // type pointed to is a fixture member and outlives the refusal.
      sink_->RefuseType(&newType_);
      const HRESULT hr = ReconnectWithNewType();
      EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
      // Reconnection goes downstream link by link: source to pass-through succeeds with the new
      // type, then pass-through to sink fails and both of those pins stay unconnected.
      EXPECT_TRUE(newType_ == ConnectionType(TransformIn())) << "the links that could be made are made";
      EXPECT_FALSE(IsConnected(sink_->InputPin()));
      EXPECT_FALSE(IsConnected(TransformOut()));
      // Lifted again so that the next case starts with a sink that accepts both types.
      sink_->RefuseType(nullptr);
    }
  });
}

TEST_F(ReconnectionGraph, UnconnectedOutputTouchesNothing) {
  testsupport::RunWithWatchdog("UnconnectedOutputTouchesNothing", 60000, [&] {
    // Joins the graph beside the connected chain, which lets the test also see that the chain
    // keeps its old type.
    ScriptedSource* lone = ScriptedSource::Create(oldType_, oldType_.GetSampleSize());
    ASSERT_EQ(S_OK, graph_.Add(lone, L"Unconnected source"));
    ASSERT_NO_FATAL_FAILURE(EnterState(State_Running));
    // Having nothing to reconnect counts as success, not as an error.
    EXPECT_EQ(S_OK, ReconnectDownstream(graph_.Builder(), lone->OutputPin(), &newType_));
    EXPECT_EQ(State_Running, graph_.State()) << "the run state is restored";
    EXPECT_FALSE(IsConnected(lone->OutputPin()));
    EXPECT_TRUE(oldType_ == ConnectionType(sink_->InputPin()));
    graph_.Control()->Stop();
    // TearDown does not know this filter, so the test takes it out of the stopped graph and drops
    // its own reference.
    graph_.Builder()->RemoveFilter(lone);
    lone->Release();
  });
}

TEST_F(ReconnectionGraph, ConnectionsAreRecordedInDownstreamOrder) {
  ConnectionTable table;
  ASSERT_EQ(S_OK, CollectDownstreamConnections(source_->OutputPin(), &table));
  // Three filters in a row give two records: source to pass-through, then pass-through to sink.
  ASSERT_EQ(2u, table.size());
  // The cast makes both sides IBaseFilter pointers, so the same interface address is compared.
  EXPECT_EQ(static_cast<IBaseFilter*>(source_), table[0].filter.Get());
  EXPECT_EQ(source_->OutputPin(), table[0].output.Get());
  EXPECT_EQ(TransformIn(), table[0].input.Get());
  EXPECT_EQ(transform_.Get(), table[0].downstream.Get());
  EXPECT_EQ(nullptr, table[1].filter.Get()) << "only the first record names the starting filter";
  EXPECT_EQ(TransformOut(), table[1].output.Get());
  EXPECT_EQ(sink_->InputPin(), table[1].input.Get());
  EXPECT_EQ(static_cast<IBaseFilter*>(sink_), table[1].downstream.Get());
}

// Needs neither the fixture nor COM, because each call has to be refused before it touches a graph
// or a pin.
TEST(DownstreamReconnection, ArgumentErrors) {
  EXPECT_EQ(E_POINTER, ReconnectDownstream(nullptr, nullptr, nullptr));
  EXPECT_EQ(E_POINTER, CollectDownstreamConnections(nullptr, nullptr));
  ConnectionTable empty;
  EXPECT_EQ(E_POINTER, DisconnectConnections(nullptr));
  EXPECT_EQ(E_INVALIDARG, DisconnectConnections(&empty));
  // The table is empty here too, yet the null pointers are reported first: E_POINTER and not
  // E_INVALIDARG.
  EXPECT_EQ(E_POINTER, ReconnectConnections(nullptr, nullptr, &empty));
}

}  // namespace
