// The DMO encoders' construction and destruction, their COM identity, the
// hooks of their engine frame.
#include "H264EncoderDMO.h"

#include <uuids.h>

#include "H264MediaTypes.h"
#include "Trace.h"

namespace {

const GUID kI420 = {0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Keeps the low 32 bits, matching the %08X of the traces; in a 64-bit process this is not the
// whole pointer.
unsigned AddressOf(const void* object) { return static_cast<unsigned>(reinterpret_cast<UINT_PTR>(object)); }

}  // namespace

const GUID* const kDmoInputSubtypes[kDmoInputTypeCount] = {
    &MEDIASUBTYPE_YV12, &kI420, &MEDIASUBTYPE_IYUV, &MEDIASUBTYPE_NV12,
    &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32,
};

CH264EncoderDMOEngineFrame::CH264EncoderDMOEngineFrame(CH264EncoderDMO* dmo, HKEY settingsRoot)
    : CBaseH264Encoder(settingsRoot), m_pDmo(dmo) {}

CH264EncoderDMOEngineFrame::~CH264EncoderDMOEngineFrame() {
    // The worker calls the DMO's hook: it ends while the hook still works.
    WorkerStop();
}

// Only two states are reported; a DMO has no paused state.
FILTER_STATE CH264EncoderDMOEngineFrame::GetState() { return m_pDmo->m_bStreaming ? State_Running : State_Stopped; }

// Null until the host has set an input type, or when the type's format block yields no bitmap
// header.
const BITMAPINFOHEADER* CH264EncoderDMOEngineFrame::GetInputFormat() {
    const DMO_MEDIA_TYPE* input = m_pDmo->InputType(0);
    return input ? GetVideoInfoBitmapHeader(&input->formattype, input->pbFormat, input->cbFormat) : nullptr;
}

HRESULT CH264EncoderDMOEngineFrame::OnSettingsChanged() { return S_OK; }

const GUID* CH264EncoderDMOEngineFrame::GetOutputMediaSubType() {
    const DMO_MEDIA_TYPE* output = m_pDmo->OutputType(0);
    return output ? &output->subtype : nullptr;
}

const AM_MEDIA_TYPE* CH264EncoderDMOEngineFrame::GetOutputMediaType() {
    // A DMO_MEDIA_TYPE is an AM_MEDIA_TYPE by another name.
    return reinterpret_cast<const AM_MEDIA_TYPE*>(m_pDmo->OutputType(0));
}

// Add copies the bytes, so the engine's output can be emptied right afterwards for the next frame.
// It is emptied on failure too, and the error goes back to the caller. The times are popped even
// when there are no bytes, or later units would carry the times of earlier pictures.
HRESULT CH264EncoderDMOEngineFrame::OnEncodedFrame() {
    SWE::MediaData& output = m_engine.m_output;
    const uint32_t size = output.GetDataSize();
    const BYTE* data = output.GetDataPointer();
    // Every coded frame pushed its times: the unit takes them along.
    const TimeStampEntry times = m_timeStamps.Pop();
    HRESULT hr = S_OK;
    if (size > 0 && data) hr = m_pDmo->m_units.Add(data, size, output.m_FrameType, times);
    output.m_Packets.Clear();
    output.SetDataSize(0);
    return hr;
}

CH264EncoderDMO::CH264EncoderDMO(IUnknown* outer, HKEY settingsRoot)
    : ComObjectRoot(outer), m_engineFrame(this, settingsRoot) {
    Trace("\n CH264EncoderDMO(%08X) ", AddressOf(this));
    // These assignments come after the engine frame's constructor and so override what it put into
    // the settings. A PFrameInterval of 0 means no B frames.
    H264EncoderSettings& s = m_engineFrame.m_settings;
    s.OutputFormat = H264FORMAT_ORVO;
    s.Reserved44 = 0;
    s.EnableSuperCompression = 0;
    s.PFrameInterval = 0;
    m_engineFrame.m_bNoRateConversion = 1;
}

CH264EncoderDMO::~CH264EncoderDMO() {
    Trace("\n ~CH264EncoderDMO(%08X) ", AddressOf(this));
    if (m_bStreaming) {
        // Cleared first, so that GetState already answers stopped while the encoder shuts down.
        m_bStreaming = 0;
        m_engineFrame.StopEncoder(State_Stopped);
    }
    // The unit queue goes before the engine frame: no worker may add to it then.
    m_engineFrame.WorkerStop();
}

// Each cast selects the base that carries the interface, since the bases lie at different
// addresses in the object. An interface not listed gives null.
void* CH264EncoderDMO::FindInterface(REFIID iid) {
    if (iid == IID_IMediaObject) return static_cast<IMediaObject*>(this);
    if (iid == IID_IWMCodecProps) return static_cast<IWMCodecProps*>(this);
    if (iid == IID_IWMCodecStrings) return static_cast<IWMCodecStrings*>(this);
    if (iid == IID_IPropertyBag) return static_cast<IPropertyBag*>(this);
    return nullptr;
}

const WCHAR* CH264EncoderDMO::DmoName() const {
    return m_engineFrame.m_settings.EnableSuperCompression ? kH264EncoderAdvancedDMOName : kH264EncoderDMOName;
}

// The base constructor has just switched super compression off, so it is switched on here, in the
// body. DmoName then gives the advanced name, and the software engine's parameters take the super
// compression path for formats that have no case of their own.
CH264EncoderAdvancedDMO::CH264EncoderAdvancedDMO(IUnknown* outer, HKEY settingsRoot)
    : CH264EncoderDMO(outer, settingsRoot) {
    Trace("\n CH264EncoderAdvancedDMO(%08X) ", AddressOf(this));
    m_engineFrame.m_settings.EnableSuperCompression = 1;
}
