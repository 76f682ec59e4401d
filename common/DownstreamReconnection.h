#pragma once
// Tears down and rebuilds the chain of connections downstream of an output
// pin, so that a changed output media type reaches every filter after it. For
// application threads only: the graph is stopped first, which deadlocks when
// called on a streaming thread or while holding a filter's lock.

#include <windows.h>
#include <strmif.h>

#include <vector>

// At most this many connections are reconnected in one call.
const size_t kMaxConnectionRecords = 16384;

// Owns one COM reference.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            Reset();
            m_p = other.m_p;
            other.m_p = nullptr;
        }
        return *this;
    }
    ~ComRef() { Reset(); }

    void Reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }
    // Takes a reference of its own to p.
    void Set(T* p) {
        if (p) p->AddRef();
        Reset();
        m_p = p;
    }
    T* Get() const { return m_p; }
    // For out parameters that hand over a reference.
    T** Out() {
        Reset();
        return &m_p;
    }

private:
    T* m_p = nullptr;
};

// One connection downstream of the starting pin. Only the first record names
// the starting filter; the downstream filter is that of the input pin.
struct ConnectionRecord {
    ComRef<IBaseFilter> filter;
    ComRef<IPin> output;
    ComRef<IPin> input;
    ComRef<IBaseFilter> downstream;
};
typedef std::vector<ConnectionRecord> ConnectionTable;

// Stops the graph, disconnects every connection reachable downstream of the
// output pin, connects them again in the same order (the first with the new
// type, the others as their pins agree) and runs the graph again when it was
// running; a paused graph stays stopped. S_OK when every link came back,
// else the first failure (the error of the link's direct connection).
HRESULT ReconnectDownstream(IGraphBuilder* graph, IPin* output, const AM_MEDIA_TYPE* newType);
HRESULT STDMETHODCALLTYPE ReconnectOutput(IGraphBuilder* graph, IPin* output, const AM_MEDIA_TYPE* newType);

// Record 0 for the pin's own link, then the links after it, depth first. An
// unconnected pin leaves the table empty. An output pin reached twice (two
// paths into one filter) is recorded once.
HRESULT CollectDownstreamConnections(IPin* output, ConnectionTable* table);
HRESULT CollectConnections(IBaseFilter* filter, ConnectionTable* table);
// Output pin first, then input pin, for every record.
HRESULT DisconnectConnections(const ConnectionTable* table);
// Every link, even after one failed; the first failure is returned.
HRESULT ReconnectConnections(IGraphBuilder* graph, const AM_MEDIA_TYPE* newType, const ConnectionTable* table);
