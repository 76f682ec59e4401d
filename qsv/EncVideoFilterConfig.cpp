// The Quick Sync object's configuration interface: a new configuration block
// becomes the encoder parameters once the encoder's Query accepts them; the
// current settings and the running encoder's statistics are read back.
#include "EncVideoFilter.h"

#include <dvdmedia.h>

#include <cstring>

#include "EncoderParameters.h"
#include "MediaTypeUtilities.h"
#include "QsvRegistry.h"
#include "Trace.h"

namespace {

// The two warnings pass because the encoder still answers with a block it can run: partly in
// software, or with conflicting values corrected. Errors and other warnings count as a refusal.
bool Passes(mfxStatus status) {
  return status == MFX_ERR_NONE || status == MFX_WRN_PARTIAL_ACCELERATION ||
         status == MFX_WRN_INCOMPATIBLE_VIDEO_PARAM;
}

// A bytewise comparison, reserved fields included, so it suits only descriptions where one began
// as a copy of the other, as in ApplyConfig.
bool SameFrameInfo(const mfxFrameInfo& a, const mfxFrameInfo& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

}  // namespace

DWORD RealBitrate(const mfxEncodeStat& stat, double frameRate) {
  if (stat.NumFrame == 0) return 0;
  // The integer division comes first and drops the fraction of a bit: 1,000,000 bits in 300 frames
  // are 3333 per frame, which at 30 frames per second gives 99,990.
  const double bits = static_cast<double>(stat.NumBit / stat.NumFrame) * frameRate;
  // Truncated to its low 32 bits; a rate that is no number of bits gives 0.
  if (!(bits >= 0) || bits >= 18446744073709551616.0) return 0;
  // The step through 64 bits keeps the conversion defined for rates above the DWORD range:
  // 5,000,000,000 becomes 705,032,704.
  return static_cast<DWORD>(static_cast<mfxU64>(bits));
}

// Without an encoder there is nothing to publish and the answer is S_OK. A failed parameter read
// only skips the profile and level; a failed statistics read is what gives E_FAIL.
HRESULT CEncVideoFilter::PublishStatistics() {
  if (!m_pEncoder || !m_pEncoder->Encoder()) return S_OK;
  if (!m_pOwner) {
    // The running encoder's profile and level are settings values too: an
    // owned object leaves them alone.
    EncodeParamBlock current;
    current.params.mfx.CodecId = m_codec;
    if (m_codec == MFX_CODEC_AVC) InitCodingOption(&current);
    if (m_pEncoder->GetVideoParam(&current.params) == MFX_ERR_NONE) {
      WriteRegistryDword(L"Profile", current.params.mfx.CodecProfile, GetQsvSettingsKey());
      WriteRegistryDword(L"Level", current.params.mfx.CodecLevel, GetQsvSettingsKey());
    }
  }
  mfxEncodeStat stat = {};
  const mfxStatus status = m_pEncoder->GetEncodeStat(&stat);
  if (status != MFX_ERR_NONE) return E_FAIL;
  // Before the first frame is encoded the registry keeps the values written earlier.
  if (stat.NumFrame != 0) {
    WriteRegistryDword(L"RealBitrate", RealBitrate(stat, m_pRateInfo ? m_pRateInfo->frameRate : 0.0),
                       GetQsvSettingsKey());
    WriteRegistryDword(L"FramesEncoded", stat.NumFrame, GetQsvSettingsKey());
  }
  return S_OK;
}

mfxStatus CEncVideoFilter::ApplyConfig(const VideoEncoderConfig* config, bool* resized) {
  if (resized) *resized = false;
  if (!config) return MFX_ERR_NULL_PTR;
  const mfxFrameInfo& coded = m_mfxEncParams.params.mfx.FrameInfo;
  // The stored configuration takes the encoder's present frame size before the comparison, because
  // an input type may have changed that size since. A block asking for 1920x1080 then counts as a
  // change when the encoder now stands at 1280x720.
  m_config.FrameControl.width = coded.CropW;
  m_config.FrameControl.height = coded.CropH;
  if (std::memcmp(config, &m_config, sizeof(m_config)) == 0) return MFX_ERR_NONE;
  m_config = *config;
  // Saved before the conversion is known to succeed; SetParams writes the earlier settings back
  // when it refuses the block.
  SaveSettings();
  const mfxStatus status = CopyConfigToParam(&m_config, &m_mfxEncParams.params);
  if (status < MFX_ERR_NONE) return status;
  // The parameters are taken by now, but the steps below would resize the frame, which must not
  // happen under a running encoder.
  if (IsRunning()) return MFX_ERR_NONE;
  mfxFrameInfo& out = m_mfxVppParams.vpp.Out;
  // Starting from the encoder's own description leaves the size set next as the only possible
  // difference for SameFrameInfo to find.
  out = m_mfxEncParams.params.mfx.FrameInfo;
  SetFrameSize(&out, static_cast<mfxU16>(m_config.FrameControl.width),
               static_cast<mfxU16>(m_config.FrameControl.height));
  if (SameFrameInfo(out, m_mfxEncParams.params.mfx.FrameInfo)) return MFX_ERR_NONE;
  m_mfxEncParams.params.mfx.FrameInfo = out;
  if (resized) *resized = true;
  return MFX_ERR_NONE;
}

// Works in two stages: under the lock the block is applied, put to the encoder's Query and
// replaced by the answer; then, without the lock, the pins are reconnected. The copies taken at
// the start undo the change if either Query or the input reconnection fails.
STDMETHODIMP CEncVideoFilter::SetParams(VideoEncoderConfig* config) {
  if (!config) return E_POINTER;
  EncodeParamBlock keptEncoder;
  mfxVideoParam keptVpp;
  VideoEncoderConfig keptConfig;
  bool resized = false;
  {
    CAutoLock lock(&m_csEncoderLock);
    if (!m_pEncoder || !m_pEncoder->Encoder()) return E_FAIL;
    keptEncoder = m_mfxEncParams;
    keptVpp = m_mfxVppParams;
    keptConfig = m_config;
    // A refused block is not kept, neither as the configuration nor in the
    // registry: otherwise the same block passed again would look unchanged
    // and be answered with success while the old parameters stay.
    auto refuse = [&]() {
      m_mfxEncParams = keptEncoder;
      m_mfxVppParams = keptVpp;
      if (std::memcmp(&m_config, &keptConfig, sizeof(m_config)) != 0) {
        m_config = keptConfig;
        SaveSettings();
      }
      return E_FAIL;
    };
    // A preset the encoder does not have is refused like a refused Query.
    if (ApplyConfig(config, &resized) < MFX_ERR_NONE) return refuse();
    // Set before Query, so that the encoder judges the parameters for the kind of memory named
    // here.
    m_mfxEncParams.params.IOPattern =
        IsHardwareImpl() ? MFX_IOPATTERN_IN_VIDEO_MEMORY : MFX_IOPATTERN_IN_SYSTEM_MEMORY;
    EncodeParamBlock result;
    result.params.mfx.CodecId = m_codec;
    if (m_codec == MFX_CODEC_AVC) InitCodingOption(&result);
    if (!Passes(m_pEncoder->Encoder()->Query(&m_mfxEncParams.params, &result.params))) return refuse();
    // Has to run while the requested and the answered parameters both still exist; the copy that
    // follows overwrites the requested ones.
    KeepRequestedQp(&result.params, &m_mfxEncParams.params);
    CopyEncodeParamBlock(&m_mfxEncParams, &result);
  }
  // The graph calls back into the object's pins: no lock of the object is
  // held while it reconnects them.
  if (resized) {
    mfxFrameInfo frame;
    {
      CAutoLock lock(&m_csEncoderLock);
      // Copied under the lock because the reconnection reads the frame after the lock is released.
      frame = m_mfxEncParams.params.mfx.FrameInfo;
    }
    ReconnectOutputWithFrameSize(&frame);
  }
  IFilterGraph* graph = GetFilterGraph();
  // An owned object, or one without a graph or input pin, keeps the new parameters and leaves
  // reconnecting to others.
  if (!graph || m_pOwner || !m_pInput) return S_OK;
  const HRESULT hr = graph->Reconnect(m_pInput);
  if (FAILED(hr)) {
    CAutoLock lock(&m_csEncoderLock);
    m_mfxEncParams = keptEncoder;
    m_mfxVppParams = keptVpp;
    if (std::memcmp(&m_config, &keptConfig, sizeof(m_config)) != 0) {
      m_config = keptConfig;
      SaveSettings();
    }
  }
  return hr;
}

// Takes the type of the present output connection, writes the new size into it and asks for a
// reconnection with it. An unconnected output gives E_FAIL, an owned object S_FALSE.
HRESULT CEncVideoFilter::ReconnectOutputWithFrameSize(const mfxFrameInfo* frame) {
  if (!frame || !m_pOutput || !m_pOutput->IsConnected()) return E_FAIL;
  AM_MEDIA_TYPE type = {};
  if (FAILED(m_pOutput->ConnectionMediaType(&type))) return E_FAIL;
  CMediaType changed(type);
  // ConnectionMediaType allocated the format block for the caller; CMediaType holds its own copy,
  // so this one is released here.
  FreeMediaType(type);
  RECT* source = nullptr;
  RECT* target = nullptr;
  BITMAPINFOHEADER* header = GetBitmapInfoHeader(&changed);
  if (changed.formattype == FORMAT_VideoInfo2 && changed.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    auto* info = reinterpret_cast<VIDEOINFOHEADER2*>(changed.pbFormat);
    source = &info->rcSource;
    target = &info->rcTarget;
  } else if (changed.formattype == FORMAT_VideoInfo && changed.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(changed.pbFormat);
    source = &info->rcSource;
    target = &info->rcTarget;
  }
  if (source && header) {
    source->right = target->right = frame->CropW;
    source->bottom = target->bottom = frame->CropH;
    header->biWidth = frame->CropW;
    header->biHeight = frame->CropH;
  }
  if (m_pOwner) {
    // The owner's downstream connection is not the object's to change.
    Trace("\n\n%s: WARNING! The parent should reconnect the output pin!!!!\n\n", m_szLogPrefix);
    return S_FALSE;
  }
  return ReconnectPin(m_pOutput, &changed);
}

STDMETHODIMP CEncVideoFilter::GetParams(VideoEncoderConfig* config) {
  if (!config) return E_POINTER;
  CAutoLock lock(&m_csEncoderLock);
  if (!m_pEncoder) return E_FAIL;
  // Only an initialised encoder can report its parameters; otherwise the stored ones are answered.
  if (m_pEncoder->Encoder() && m_pEncoder->m_bInitialized)
    m_pEncoder->GetVideoParam(&m_mfxEncParams.params);
  // The words the parameters do not carry are the configuration's.
  *config = m_config;
  CopyParamToConfig(config, &m_mfxEncParams.params);
  // The preset comes from the configuration, whatever the conversion wrote there.
  config->Preset = m_config.Preset;
  mfxIMPL impl = 0;
  config->Implementation = m_pEncoder->Session()->QueryIMPL(&impl) == MFX_ERR_NONE ? static_cast<DWORD>(impl) : 0;
  return S_OK;
}

STDMETHODIMP CEncVideoFilter::GetStatistics(VideoEncoderStatistics* statistics) {
  if (!statistics) return E_POINTER;
  // Fields that are not filled below, such as the rates without m_pRateInfo, are answered as 0.
  std::memset(statistics, 0, sizeof(*statistics));
  CAutoLock lock(&m_csEncoderLock);
  if (m_pEncoder && m_pEncoder->m_bInitialized && IsRunning()) {
    // GetVideoParam overwrites the whole stored block, so the configured target usage is carried
    // across it.
    const mfxU16 targetUsage = m_mfxEncParams.params.mfx.TargetUsage;
    m_pEncoder->GetVideoParam(&m_mfxEncParams.params);
    m_mfxEncParams.params.mfx.TargetUsage = targetUsage;
    mfxEncodeStat stat = {};
    if (m_pEncoder->GetEncodeStat(&stat) == MFX_ERR_NONE && m_pRateInfo) {
      m_pRateInfo->framesEncoded = stat.NumFrame;
      if (stat.NumFrame != 0)
        m_pRateInfo->realBitrate = RealBitrate(stat, m_pRateInfo->frameRate);
    }
  }
  const mfxInfoMFX& mfx = m_mfxEncParams.params.mfx;
  statistics->width = mfx.FrameInfo.CropW;
  statistics->height = mfx.FrameInfo.CropH;
  statistics->aspectRatioW = mfx.FrameInfo.AspectRatioW;
  statistics->aspectRatioH = mfx.FrameInfo.AspectRatioH;
  statistics->targetBitrate = static_cast<DWORD>(mfx.TargetKbps) * 1000;
  statistics->framesReceived = m_nFramesReceived;
  if (m_pRateInfo) {
    // In hundredths of a frame per second, truncated: 23.976 gives 2397.
    statistics->frameRate = static_cast<DWORD>(m_pRateInfo->frameRate * 100);
    statistics->realBitrate = m_pRateInfo->realBitrate;
    statistics->framesEncoded = m_pRateInfo->framesEncoded;
  }
  return S_OK;
}
