/*
 * Fits the shared Quick Sync encoder filter to AVC. The constructor fills m_config with defaults,
 * lets the registry replace them, and derives the encoder parameters and the VPP output size from
 * the result. When an input type is set, the values go the other way, from the parameters back to
 * m_config and on to the registry, under the encoder lock. StartStreaming builds a new bitstream
 * adapter from the output type and the RTP words before the base class starts, and the destructor
 * stops the encoder before it frees that adapter.
 */
#include "H264EncVideoFilter.h"

#include <new>

#include "EncoderParameters.h"
#include "H264BitstreamAdapter.h"
#include "MediaTypeUtilities.h"
#include "QsvRegistry.h"

CH264EncVideoFilter::CH264EncVideoFilter(const wchar_t* name, IUnknown* outer, HRESULT* phr)
    : CEncVideoFilter(name, outer, CLSID_H264EncVideoFilter, MFX_CODEC_AVC, phr, 1, 1) {
  m_bstrFilterName = SysAllocString(L"ORVO H264 Encoder (QSV)");
  if (!m_bstrFilterName && phr) *phr = E_OUTOFMEMORY;
  // The defaults must come first: LoadSettings writes the present word to the registry wherever a
  // value is missing.
  SetDefaults();
  LoadSettings();
  CopyConfigToParam(&m_config, &m_mfxEncParams.params);
  SetFrameSize(&m_mfxVppParams.vpp.Out, static_cast<mfxU16>(m_config.FrameControl.width),
               static_cast<mfxU16>(m_config.FrameControl.height));
}

CH264EncVideoFilter::~CH264EncVideoFilter() {
  // The sync thread ends before the adapter it delivers through goes.
  if (m_pEncoder) m_pEncoder->Stop();
  delete m_pAdapter;
  m_pAdapter = nullptr;
}

void CH264EncVideoFilter::SetDefaults() {
  m_config.Profile = 0;
  m_config.Level = 0;
  m_config.PCControl = 1;
  m_config.PSControl.GopPicSize = 16;
  m_config.PSControl.GopRefDist = 3;
  m_config.PSControl.NumSlice = 0;
  m_config.RCControl.rc_method = MFX_RATECONTROL_CBR;
  m_config.RCControl.bitrate = 0;
  m_config.TargetUsage = 4;
  m_config.Preset = 0;
  m_config.FrameControl.width = 0;
  m_config.FrameControl.height = 0;
  m_config.RtpControl.mode = 0;
  m_config.RtpControl.maxPacketLength = 0;
  m_config.RtpControl.payloadType = 0;
  m_config.RtpControl.ssrc = 0;
  m_config.CodingMode = 0;
}

// Leaves the caller's number alone when the object is owned or the value can't be read, so the
// caller must fill it beforehand.
void CH264EncVideoFilter::LoadTargetFrameRate(DWORD* hundredths) {
  if (m_pOwner || !hundredths) return;
  DWORD stored = 0;
  if (ReadRegistryDword(L"TargetFrameRate", &stored, GetQsvSettingsKey()) == 0) *hundredths = stored;
}

HRESULT CH264EncVideoFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* type) {
  const HRESULT hr = CEncVideoFilter::SetMediaType(direction, type);
  if (FAILED(hr) || direction != PINDIR_INPUT) return hr;
  CAutoLock lock(&m_csEncoderLock);
  CopyParamToConfig(&m_config, &m_mfxEncParams.params);
  SaveSettings();
  return S_OK;
}

HRESULT CH264EncVideoFilter::GetMediaType(int position, CMediaType* type) {
  if (position >= 4) return VFW_S_NO_MORE_ITEMS;
  if (position < 0) return E_FAIL;
  // Two positions share one base type: position 3 asks the base for type 1 and then converts it.
  const HRESULT hr = CEncVideoFilter::GetMediaType(position / 2, type);
  if (hr != S_OK || position % 2 == 0) return hr;
  CMediaType converted;
  const HRESULT result = ConvertToVideoInfoType(type, &converted, FALSE);
  // The caller's type is replaced only after a successful conversion.
  if (SUCCEEDED(result)) *type = converted;
  return result;
}

HRESULT CH264EncVideoFilter::StartStreaming() {
  // The old adapter goes first, so a start that fails below leaves none behind.
  delete m_pAdapter;
  m_pAdapter = nullptr;
  const BITMAPINFOHEADER* header = m_pOutput ? GetBitmapInfoHeader(&m_pOutput->CurrentMediaType()) : nullptr;
  if (!header) return E_POINTER;
  const DWORD compression = header->biCompression;
  const BOOL lengthPrefixes =
      compression == MAKEFOURCC('a', 'v', 'c', '1') || compression == MAKEFOURCC('A', 'V', 'C', '1');
  const RtpConfiguration rtp = {m_config.RtpControl.mode, m_config.RtpControl.maxPacketLength,
                                m_config.RtpControl.payloadType, m_config.RtpControl.ssrc};
  HRESULT status = S_OK;
  CH264BitstreamAdapter* adapter =
      new (std::nothrow) CH264BitstreamAdapter(lengthPrefixes, &rtp, m_pPrecisionTimeStamp, &status);
  if (!adapter) return E_OUTOFMEMORY;
  if (FAILED(status)) {
    delete adapter;
    return status;
  }
  // Stored only once its constructor has reported success, and before the base class starts
  // streaming.
  m_pAdapter = adapter;
  return CEncVideoFilter::StartStreaming();
}
