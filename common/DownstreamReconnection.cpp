/*
 * Rebuilds the links of a DirectShow graph from one output pin downwards, offering a new media
 * type on the first link. ReconnectDownstream stops the graph, records the links in a table,
 * breaks them, joins them again in recorded order and restarts a graph that was running. Recording
 * must come before disconnecting, because a pin names its peer only while connected. The table
 * then holds the pins for the reconnection.
 */
#include "DownstreamReconnection.h"

#include <control.h>
#include <vfwmsgs.h>

#include <new>

namespace {

const DWORD kStateTimeoutMs = 1000;

// Returns -1, which matches none of the filter states, when the state cannot be read; the caller
// then treats the graph as not stopped.
OAFilterState ReadState(IMediaControl* control) {
    OAFilterState state = State_Stopped;
    // An intermediate state still names where the graph is heading.
    if (FAILED(control->GetState(kStateTimeoutMs, &state))) return -1;
    return state;
}

HRESULT RunGraph(IGraphBuilder* graph) {
    ComRef<IMediaControl> control;
    HRESULT hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.Out()));
    if (FAILED(hr)) return hr;
    hr = control.Get()->Run();
    // Run may return S_FALSE while the graph is still changing state; that counts as success.
    return FAILED(hr) ? hr : S_OK;
}

bool AlreadyRecorded(const ConnectionTable& table, IPin* output) {
    for (const ConnectionRecord& record : table)
        if (record.output.Get() == output) return true;
    return false;
}

// The limit bounds the walk, and a failed allocation becomes an HRESULT, so no bad_alloc leaves
// this function.
HRESULT Append(ConnectionTable* table, ConnectionRecord&& record) {
    if (table->size() >= kMaxConnectionRecords) return E_OUTOFMEMORY;
    try {
        table->push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The pin's owning filter, or null.
IBaseFilter* OwnerOf(IPin* pin) {
    PIN_INFO info = {};
    if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
    return info.pFilter;  // the reference QueryPinInfo handed over
}

}  // namespace

HRESULT CollectDownstreamConnections(IPin* output, ConnectionTable* table) {
    if (!output || !table) return E_POINTER;
    ConnectionRecord first;
    *first.filter.Out() = OwnerOf(output);
    if (!first.filter.Get()) return E_FAIL;
    first.output.Set(output);
    // An unconnected pin is not an error: the table stays empty and the caller has nothing to do.
    if (FAILED(output->ConnectedTo(first.input.Out())) || !first.input.Get()) return S_OK;
    *first.downstream.Out() = OwnerOf(first.input.Get());
    if (!first.downstream.Get()) return S_OK;  // nothing to reconnect
    // Taken before the record is moved from; the reference now held in the table keeps the filter
    // alive during the walk.
    IBaseFilter* next = first.downstream.Get();
    HRESULT hr = Append(table, std::move(first));
    if (FAILED(hr)) return hr;
    return CollectConnections(next, table);
}

// Walks depth first and records a link before those behind it: for A to B to C the table holds
// A-B, then B-C.
HRESULT CollectConnections(IBaseFilter* filter, ConnectionTable* table) {
    if (!filter || !table) return E_POINTER;
    ComRef<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(pins.Out());
    if (FAILED(hr)) return hr;
    for (;;) {
        ComRef<IPin> pin;
        hr = pins.Get()->Next(1, pin.Out(), nullptr);
        // The filter's pins changed during the enumeration. After the reset the pins come round
        // again, and those already recorded are skipped below.
        if (hr == VFW_E_ENUM_OUT_OF_SYNC) {
            pins.Get()->Reset();
            continue;
        }
        if (hr != S_OK) return S_OK;
        PIN_DIRECTION direction;
        if (FAILED(pin.Get()->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) continue;
        ConnectionRecord record;
        if (FAILED(pin.Get()->ConnectedTo(record.input.Out())) || !record.input.Get()) continue;
        // A filter reached on two paths is walked once, else its links would be
        // reconnected twice and the second attempt would fail.
        if (AlreadyRecorded(*table, pin.Get())) continue;
        *record.downstream.Out() = OwnerOf(record.input.Get());
        // Empties pin, so this must follow its last use.
        record.output = std::move(pin);
        IBaseFilter* next = record.downstream.Get();
        hr = Append(table, std::move(record));
        if (FAILED(hr)) return hr;
        if (next) {
            hr = CollectConnections(next, table);
            if (FAILED(hr)) return hr;
        }
    }
}

HRESULT DisconnectConnections(const ConnectionTable* table) {
    if (!table) return E_POINTER;
    if (table->empty()) return E_INVALIDARG;
    for (const ConnectionRecord& record : *table) {
        if (!record.output.Get() || !record.input.Get()) continue;
        // Disconnect releases one side of a link, so both pins need the call.
        record.output.Get()->Disconnect();
        record.input.Get()->Disconnect();
    }
    return S_OK;
}

HRESULT ReconnectConnections(IGraphBuilder* graph, const AM_MEDIA_TYPE* newType, const ConnectionTable* table) {
    if (!graph || !table) return E_POINTER;
    if (table->empty()) return E_INVALIDARG;
    // Keeps the first failure while the remaining links are still tried.
    HRESULT first = S_OK;
    for (size_t i = 0; i < table->size(); ++i) {
        IPin* output = (*table)[i].output.Get();
        IPin* input = (*table)[i].input.Get();
        if (!output || !input) continue;
        // Only the first link is told the new type; the others agree on theirs.
        HRESULT hr = graph->ConnectDirect(output, input, i == 0 ? newType : nullptr);
        // Connect, unlike ConnectDirect, may insert other filters between the pins. If it fails
        // too, the code from ConnectDirect is reported.
        if (FAILED(hr) && SUCCEEDED(graph->Connect(output, input))) hr = S_OK;
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
}

HRESULT ReconnectDownstream(IGraphBuilder* graph, IPin* output, const AM_MEDIA_TYPE* newType) {
    if (!graph || !output) return E_POINTER;
    bool runAgain = false;
    {
        ComRef<IMediaControl> control;
        if (FAILED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.Out()))))
            return E_NOINTERFACE;
        OAFilterState state = ReadState(control.Get());
        if (state != State_Stopped) {
            runAgain = state == State_Running;
            control.Get()->Stop();
            // Stop's own result is not used; this second reading decides, and a graph that is not
            // stopped is left with its links untouched.
            state = ReadState(control.Get());
        }
        if (state != State_Stopped) return VFW_E_NOT_STOPPED;
    }

    ConnectionTable table;
    HRESULT hr = CollectDownstreamConnections(output, &table);
    // If collecting failed, nothing has been disconnected yet and the links stay as they were.
    if (SUCCEEDED(hr) && !table.empty()) {
        DisconnectConnections(&table);
        hr = ReconnectConnections(graph, newType, &table);
    }
    // The graph runs again even after a failure, as it ran before the call.
    if (runAgain) {
        HRESULT run = RunGraph(graph);
        // An earlier error takes precedence over a failure to run again.
        if (SUCCEEDED(hr)) hr = run;
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT STDMETHODCALLTYPE ReconnectOutput(IGraphBuilder* graph, IPin* output, const AM_MEDIA_TYPE* newType) {
    return ReconnectDownstream(graph, output, newType);
}
