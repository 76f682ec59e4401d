#pragma once
// The two DMO encoders, "ORVO H264 Encoder 4 (DMO)" (output "Q264") and
// "ORVO H264 Encoder Advanced 4 (DMO)" (output "QX64", super compression on):
// one input and one output stream over the engine frame's software engine,
// set through IPropertyBag with the Windows Media codec keys and described
// through IWMCodecProps and IWMCodecStrings. They never use a hardware engine
// and never convert frame rates.
//
// Every IMediaObject call runs under the template's lock. The engine frame
// encodes on its worker thread; each finished access unit joins the unit
// queue with its times, and ProcessOutput hands the units out in order.
// Discontinuity drains the encoder, so that ProcessOutput until S_FALSE
// returns every frame that went in.

#include <windows.h>
#include <ocidl.h>

// Before dshow.h, whose string-safety macros the standard headers cannot take.
#include "EncodedUnitQueue.h"
#include "com/ComObject.h"

#include "BaseH264Encoder.h"
#include "H264EncoderDMOClassIds.h"
#include "dmo/MediaObjectImpl.h"
#include "wmcodec/WMCodecInterfaces.h"


// The input subtypes both DMOs take, in the order GetInputType offers them.
const DWORD kDmoInputTypeCount = 8;
extern const GUID* const kDmoInputSubtypes[kDmoInputTypeCount];

// Units waiting for the host beyond which the DMO takes no more input until
// the host has taken some (ProcessInput answers DMO_E_NOTACCEPTING).
const size_t kMostWaitingUnits = 32;

class CH264EncoderDMO;

// The engine frame inside a DMO: its hooks ask the DMO.
class CH264EncoderDMOEngineFrame : public CBaseH264Encoder {
public:
    CH264EncoderDMOEngineFrame(CH264EncoderDMO* dmo, HKEY settingsRoot);
    ~CH264EncoderDMOEngineFrame() override;

    FILTER_STATE GetState() override;
    const BITMAPINFOHEADER* GetInputFormat() override;
    HRESULT OnSettingsChanged() override;
    const GUID* GetOutputMediaSubType() override;
    const AM_MEDIA_TYPE* GetOutputMediaType() override;
    // Moves the access unit into the DMO's unit queue with its times.
    HRESULT OnEncodedFrame() override;

private:
    CH264EncoderDMO* const m_pDmo;
};

class CH264EncoderDMO : public ComObjectRoot,
                        public IMediaObjectImpl<CH264EncoderDMO, 1, 1>,
                        public IWMCodecProps,
                        public IWMCodecStrings,
                        public IPropertyBag {
    friend class CH264EncoderDMOEngineFrame;

public:
    // The settings are read from the product's key under settingsRoot.
    explicit CH264EncoderDMO(IUnknown* outer, HKEY settingsRoot = HKEY_CURRENT_USER);
    ~CH264EncoderDMO() override;

    DECLARE_COM_DELEGATING_IUNKNOWN

    // The class's entries under HKEY_CLASSES_ROOT\CLSID, written or removed.
    static HRESULT UpdateRegistry(bool registering);

    // IMediaObject, through the template (H264EncoderDMOStreams.cpp).
    HRESULT InternalGetInputStreamInfo(DWORD index, DWORD* flags);
    HRESULT InternalGetOutputStreamInfo(DWORD index, DWORD* flags);
    HRESULT InternalGetInputType(DWORD index, DWORD typeIndex, DMO_MEDIA_TYPE* type);
    HRESULT InternalGetOutputType(DWORD index, DWORD typeIndex, DMO_MEDIA_TYPE* type);
    HRESULT InternalCheckInputType(DWORD index, const DMO_MEDIA_TYPE* type);
    HRESULT InternalCheckOutputType(DWORD index, const DMO_MEDIA_TYPE* type);
    HRESULT InternalGetInputSizeInfo(DWORD index, DWORD* size, DWORD* lookahead, DWORD* alignment);
    HRESULT InternalGetOutputSizeInfo(DWORD index, DWORD* size, DWORD* alignment);
    HRESULT InternalGetInputMaxLatency(DWORD index, REFERENCE_TIME* latency);
    HRESULT InternalSetInputMaxLatency(DWORD index, REFERENCE_TIME latency);
    HRESULT InternalFlush();
    HRESULT InternalDiscontinuity(DWORD index);
    HRESULT InternalAllocateStreamingResources();
    HRESULT InternalFreeStreamingResources();
    HRESULT InternalAcceptingInput(DWORD index);
    HRESULT InternalProcessInput(DWORD index, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME timestamp,
                                 REFERENCE_TIME timelength);
    HRESULT InternalProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status);

    // IWMCodecProps (H264EncoderDMOProperties.cpp)
    STDMETHODIMP GetFormatProp(AM_MEDIA_TYPE* type, LPCWSTR name, WMT_PROP_DATATYPE* dataType, BYTE* value,
                               DWORD* size) override;
    STDMETHODIMP GetCodecProp(DWORD format, LPCWSTR name, WMT_PROP_DATATYPE* dataType, BYTE* value,
                              DWORD* size) override;
    // IWMCodecStrings
    STDMETHODIMP GetName(AM_MEDIA_TYPE* type, ULONG length, WCHAR* name, ULONG* nameLength) override;
    STDMETHODIMP GetDescription(AM_MEDIA_TYPE* type, ULONG length, WCHAR* description,
                                ULONG* descriptionLength) override;
    // IPropertyBag
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) override;
    STDMETHODIMP Write(LPCOLESTR name, VARIANT* value) override;

    // The engine frame, for tests that look at the settings it codes with.
    const CBaseH264Encoder& EngineFrame() const { return m_engineFrame; }

protected:
    void* FindInterface(REFIID iid) override;
    // The name both strings give: that of the advanced DMO once super
    // compression is on.
    const WCHAR* DmoName() const;

    CH264EncoderDMOEngineFrame m_engineFrame;

private:
    void ImposeStreamingSettings();
    HRESULT FillOutputBuffer(DMO_OUTPUT_DATA_BUFFER* output);
    // A new coded sequence (from an IDR picture) before the next input,
    // after a drain or a flush.
    HRESULT RestartEncoder();

    EncodedUnitQueue m_units;
    LONG m_bStreaming = 0;
    // The encoder was drained or flushed: the next input starts a new one.
    LONG m_bRestartPending = 0;
    LONG m_bVbrEnabled = 0;
    LONG m_nDeliveredFrames = 0;
    // Input frames of the encoders before the current one, since the
    // streaming resources were allocated.
    LONG m_nEarlierInputFrames = 0;
    LONG m_nVideoWindow = 5000;
    LONG m_nKeyDistance = 0;
    LONG m_bLiveEncode = 0;
    LONG m_nAsfOverheadPerFrame = 0;
};

class CH264EncoderAdvancedDMO : public CH264EncoderDMO {
public:
    explicit CH264EncoderAdvancedDMO(IUnknown* outer, HKEY settingsRoot = HKEY_CURRENT_USER);

    static HRESULT UpdateRegistry(bool registering);
};
