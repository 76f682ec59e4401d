// Renegotiation after a setting changed: the output type is offered again and
// the chain downstream reconnected; a change of engine reconnects from the
// input pin. Failures are traced and returned to the caller: the module shows
// no user interface of its own.
#include "DownstreamReconnection.h"
#include "H264Encoder.h"
#include "H264EncoderPins.h"
#include "Trace.h"
#include "TraceTexts.h"

namespace {

IGraphBuilder* GraphBuilderOf(IFilterGraph* graph) {
    IGraphBuilder* builder = nullptr;
    if (graph) graph->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&builder));
    return builder;
}

}  // namespace

HRESULT CH264Encoder::OnSettingsChanged() {
    if (!m_pOutput || !m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) return S_OK;
    // A type change carried by a sample reaches here on the streaming thread,
    // which must not stop the graph it runs in.
    if (m_dwReceivingThread == GetCurrentThreadId()) {
        Trace("\n264E.OnSettingsChanged: the output is not renegotiated from the streaming thread");
        return S_OK;
    }
    IPin* formerPeer = m_pOutput->GetConnected();
    if (formerPeer) formerPeer->AddRef();
    HRESULT result = S_OK;

    CMediaType type;
    HRESULT hr = GetMediaType(0, &type);
    if (hr == S_OK) hr = m_pOutput->CheckMediaType(&type);
    if (hr == S_OK) {
        if (IGraphBuilder* builder = GraphBuilderOf(m_pGraph)) {
            CMediaType copy(type);
            hr = ReconnectOutput(builder, m_pOutput, &copy);
            if (FAILED(hr)) {
                Trace("\n264E.OnSettingsChanged: %s", hr == VFW_E_TYPE_NOT_ACCEPTED
                                                         ? "the downstream filter refused the change"
                                                         : "the requested change has failed");
                result = TraceError(hr, __LINE__, __FILE__);
            }
            builder->Release();
        }
    }
    if (!m_pOutput->IsConnected() && formerPeer) {
        IGraphBuilder* builder = GraphBuilderOf(m_pGraph);
        if (!builder) {
            formerPeer->Release();
            return S_FALSE;
        }
        m_pOutput->Disconnect();
        formerPeer->Disconnect();
        hr = builder->Connect(m_pOutput, formerPeer);
        if (FAILED(hr) && SUCCEEDED(result)) result = TraceError(hr, __LINE__, __FILE__);
        builder->Release();
    }
    if (formerPeer) formerPeer->Release();
    return result;
}

HRESULT CH264Encoder::ReconnectFromInputPin() {
    if (!m_pInput) return E_UNEXPECTED;
    if (!m_pInput->IsConnected()) return S_FALSE;
    CMediaType current(m_pInput->CurrentMediaType());
    const bool accepted = CheckInputType(&current) == S_OK;
    return ReconnectPin(m_pInput, accepted ? &current : nullptr);
}
