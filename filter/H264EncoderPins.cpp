/*
 * Keeps two sets of pins in step: the filter's own, which the graph sees, and pins 0 and 1 of the
 * embedded Quick Sync object. Connection checks, types and allocators go to the embedded pin
 * first, and its failure ends the call before the base class records anything. Completing the
 * output connection runs the other way round, because it needs the allocator the base has
 * negotiated. While m_bReconnectInputPending is set the output pin connects without the object,
 * and CompleteConnect then clears the flag and reconnects from the input.
 */
#include "H264EncoderPins.h"

#include "H264Encoder.h"
#include "MediaTypeUtilities.h"

namespace {

// Null when no Quick Sync object exists. The pin is borrowed, without a reference added for the
// caller.
CBasePin* EmbeddedPin(CH264Encoder* encoder, int index) {
    QuickSyncEngine* quickSync = encoder->QuickSync();
    return quickSync ? quickSync->Filter()->GetPin(index) : nullptr;
}

// The Quick Sync object's pins are those of a transform filter.
CBaseInputPin* EmbeddedInputPin(CH264Encoder* encoder) {
    return static_cast<CBaseInputPin*>(EmbeddedPin(encoder, 0));
}

// The same subtype and picture size.
bool SamePicture(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    const BITMAPINFOHEADER* x = GetBitmapInfoHeader(&a);
    const BITMAPINFOHEADER* y = GetBitmapInfoHeader(&b);
    // A type without a bitmap header matches nothing, not even itself. Heights are compared with
    // their sign, so 1080 and -1080, the same picture with its rows reversed, count as different.
    return x && y && IsEqualGUID(a.subtype, b.subtype) && x->biWidth == y->biWidth && x->biHeight == y->biHeight;
}

}  // namespace

CH264EncoderInputPin::CH264EncoderInputPin(CH264Encoder* filter, HRESULT* phr)
    : CTransformInputPin(L"XForm In", filter, phr, L"XForm In"), m_pEncoder(filter) {}

STDMETHODIMP CH264EncoderInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (m_pEncoder->ActiveEngine() == EncoderEngine::QuickSync) {
        // The object's output is dropped before its input takes a new connection. The result is
        // ignored, since that output may not be connected at all.
        if (CBasePin* output = EmbeddedPin(m_pEncoder, 1)) output->Disconnect();
        HRESULT hr = EmbeddedInputPin(m_pEncoder)->ReceiveConnection(connector, type);
        if (FAILED(hr)) return hr;
    }
    return CTransformInputPin::ReceiveConnection(connector, type);
}

HRESULT CH264EncoderInputPin::BreakConnect() {
    CBaseInputPin* embedded = EmbeddedInputPin(m_pEncoder);
    // Goes by the object's existence, not by the active engine, so an embedded connection is
    // undone even when another engine is active by now.
    if (embedded && embedded->IsConnected()) {
        HRESULT hr = embedded->Disconnect();
        if (FAILED(hr)) return hr;
    }
    return CTransformInputPin::BreakConnect();
}

HRESULT CH264EncoderInputPin::SetMediaType(const CMediaType* type) {
    if (!type) return E_POINTER;
    // A type a sample carries into a running stream must keep the picture the
    // engine was built for.
    if (m_pEncoder->m_streamingEngine != EncoderEngine::None && IsConnected() && !SamePicture(m_mt, *type))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The type is the caller's: the frame duration is fixed on a copy.
    CMediaType fixed(*type);
    FixNtscAvgTimePerFrame(&fixed);
    HRESULT hr = S_OK;
    // The active engine must accept the type before the pin stores it, so a refusal leaves m_mt as
    // it was. The software engine has nothing to accept here.
    switch (m_pEncoder->ActiveEngine()) {
        case EncoderEngine::QuickSync: hr = EmbeddedInputPin(m_pEncoder)->SetMediaType(&fixed); break;
        case EncoderEngine::Cuda: {
            hr = m_pEncoder->ActiveNvidiaEngine()->SetMediaType(0, &fixed, &m_pEncoder->m_engineFrame.m_settings,
                                                               &m_pEncoder->m_ptsHelper);
            break;
        }
        default: break;
    }
    if (FAILED(hr)) return hr;
    return CTransformInputPin::SetMediaType(&fixed);
}

STDMETHODIMP CH264EncoderInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) {
    if (m_pEncoder->ActiveEngine() == EncoderEngine::QuickSync)
        return EmbeddedInputPin(m_pEncoder)->GetAllocatorRequirements(properties);
    // The base output pin upstream ignores this result and goes on with zeroed requirements.
    return E_NOTIMPL;
}

STDMETHODIMP CH264EncoderInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (m_pEncoder->ActiveEngine() == EncoderEngine::QuickSync) {
        HRESULT hr = EmbeddedInputPin(m_pEncoder)->NotifyAllocator(allocator, readOnly);
        if (FAILED(hr)) return hr;
    }
    return CTransformInputPin::NotifyAllocator(allocator, readOnly);
}

STDMETHODIMP CH264EncoderInputPin::Receive(IMediaSample* sample) {
    m_pEncoder->m_dwReceivingThread = GetCurrentThreadId();
    const HRESULT hr = CTransformInputPin::Receive(sample);
    // No thread has the id 0, so between samples OnSettingsChanged is free to renegotiate from
    // whichever thread calls it.
    m_pEncoder->m_dwReceivingThread = 0;
    return hr;
}

CH264EncoderOutputPin::CH264EncoderOutputPin(CH264Encoder* filter, HRESULT* phr)
    : CTransformOutputPin(L"XForm Out", filter, phr, L"XForm Out"), m_pEncoder(filter) {}

HRESULT STDMETHODCALLTYPE CH264EncoderOutputPin::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The filter implements this interface, but applications look for it on an encoder's output
    // pin.
    if (IsEqualIID(iid, IID_IAMVideoCompression))
        return GetInterface(static_cast<IAMVideoCompression*>(m_pEncoder), ppv);
    return CTransformOutputPin::NonDelegatingQueryInterface(iid, ppv);
}

HRESULT CH264EncoderOutputPin::SetMediaType(const CMediaType* type) {
    if (m_pEncoder->ActiveEngine() == EncoderEngine::QuickSync && !m_pEncoder->m_bReconnectInputPending) {
        HRESULT hr = EmbeddedPin(m_pEncoder, 1)->SetMediaType(type);
        if (FAILED(hr)) return hr;
    }
    return CTransformOutputPin::SetMediaType(type);
}

HRESULT CH264EncoderOutputPin::CheckConnect(IPin* pin) {
    if (m_pEncoder->ActiveEngine() == EncoderEngine::QuickSync && !m_pEncoder->m_bReconnectInputPending) {
        // The embedded pin examines the real downstream pin, so a peer it cannot deliver to is
        // refused before types are negotiated.
        HRESULT hr = EmbeddedPin(m_pEncoder, 1)->CheckConnect(pin);
        if (FAILED(hr)) return hr;
    }
    return CTransformOutputPin::CheckConnect(pin);
}

HRESULT CH264EncoderOutputPin::CompleteConnect(IPin* receivePin) {
    const bool quickSync = m_pEncoder->ActiveEngine() == EncoderEngine::QuickSync;
    HRESULT hr = CTransformOutputPin::CompleteConnect(receivePin);
    if (FAILED(hr)) return hr;
    if (quickSync && !m_pEncoder->m_bReconnectInputPending) {
        // After the base: the object delivers through the allocator this pin
        // has just agreed with downstream.
        hr = ConnectEmbeddedOutputPin(EmbeddedPin(m_pEncoder, 1), receivePin);
        if (FAILED(hr)) return hr;
    }
    if (quickSync && m_pEncoder->m_bReconnectInputPending) {
        // Cleared before the call, because the reconnection may come back through this pin's
        // methods, which must then forward to the object instead of skipping it.
        m_pEncoder->m_bReconnectInputPending = 0;
        return m_pEncoder->ReconnectFromInputPin();
    }
    return S_OK;
}

HRESULT CH264EncoderOutputPin::BreakConnect() {
    if (CBasePin* embedded = EmbeddedPin(m_pEncoder, 1)) {
        // An attempt that failed after CheckConnect leaves the embedded pin unconnected but still
        // holding the peer's IMemInputPin; Disconnect would do nothing then, while BreakConnect
        // releases it.
        HRESULT hr = embedded->IsConnected() ? embedded->Disconnect() : embedded->BreakConnect();
        if (FAILED(hr)) return hr;
    }
    return CTransformOutputPin::BreakConnect();
}

HRESULT CH264EncoderOutputPin::ConnectEmbeddedOutputPin(CBasePin* embeddedOutput, IPin* receivePin) {
    if (!embeddedOutput || !receivePin) return E_POINTER;
    // The object's pin delivers to our downstream pin, from our allocator and
    // through its IMemInputPin: downstream negotiates once, and this pin
    // commits the allocator when the filter pauses.
    HRESULT hr = static_cast<CBaseOutputPin*>(embeddedOutput)->ShareConnection(receivePin, m_pAllocator);
    if (FAILED(hr)) return hr;
    // ShareConnection bypasses the usual connection sequence, so the object's filter is told here
    // that its output is complete.
    return m_pEncoder->QuickSync()->Filter()->CompleteConnect(PINDIR_OUTPUT, receivePin);
}
