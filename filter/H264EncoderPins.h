#pragma once
// The encoder filter's pins, "XForm In" and "XForm Out". While the Quick Sync
// engine is active, each pin operation first goes to the matching pin of the
// embedded Quick Sync object, so that it sees the same upstream pin, types,
// allocator and downstream pin as the filter.

#include "dshow/Transform.h"

class CH264Encoder;

class CH264EncoderInputPin : public CTransformInputPin {
public:
    CH264EncoderInputPin(CH264Encoder* filter, HRESULT* phr);

    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT BreakConnect() override;
    HRESULT SetMediaType(const CMediaType* type) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    // Records the receiving thread so that a type change carried by a sample
    // does not renegotiate the output from inside the stream.
    STDMETHODIMP Receive(IMediaSample* sample) override;

private:
    CH264Encoder* const m_pEncoder;
};

class CH264EncoderOutputPin : public CTransformOutputPin {
public:
    CH264EncoderOutputPin(CH264Encoder* filter, HRESULT* phr);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** ppv) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;

    // The Quick Sync object's output pin delivers to our downstream pin
    // without a connection of its own.
    HRESULT ConnectEmbeddedOutputPin(CBasePin* embeddedOutput, IPin* receivePin);

private:
    CH264Encoder* const m_pEncoder;
};
