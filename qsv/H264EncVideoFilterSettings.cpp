// The H.264 object's settings: defaults, the registry values, the mapping of
// the encoder filter's settings record at every start, and the live bit-rate
// change of the low-latency preset.
#include <cstring>

#include "EncoderParameters.h"
#include "H264EncVideoFilter.h"
#include "H264EncoderSettings.h"
#include "MediaTypeUtilities.h"
#include "QsvRegistry.h"

namespace {

// Turns a direct member of the record into a plain function, so that it fits the function pointer
// in SettingsEntry. A member pointer can't name a word inside a nested struct, which is why the
// functions below are written out by hand.
template <DWORD VideoEncoderConfig::*Word>
DWORD* Field(VideoEncoderConfig* c) {
  return &(c->*Word);
}

// The settings values, in the order LoadSettings reads them; the frame-size
// words are read but never saved.
struct SettingsEntry {
  const wchar_t* name;
  DWORD* (*field)(VideoEncoderConfig*);
  // False keeps SaveSettings from writing the word; LoadSettings still writes it when the registry
  // has no readable value.
  bool saved;
};

DWORD* GopPicSize(VideoEncoderConfig* c) { return &c->PSControl.GopPicSize; }
DWORD* GopRefDist(VideoEncoderConfig* c) { return &c->PSControl.GopRefDist; }
DWORD* NumSlice(VideoEncoderConfig* c) { return &c->PSControl.NumSlice; }
DWORD* RateControl(VideoEncoderConfig* c) { return &c->RCControl.rc_method; }
DWORD* Bitrate(VideoEncoderConfig* c) { return &c->RCControl.bitrate; }
DWORD* Width(VideoEncoderConfig* c) { return &c->FrameControl.width; }
DWORD* Height(VideoEncoderConfig* c) { return &c->FrameControl.height; }

// Words without a row here, such as qp, the frame rate and the RTP words, are neither loaded nor
// saved.
const SettingsEntry kSettingsValues[] = {
    {L"Profile", &Field<&VideoEncoderConfig::Profile>, true},
    {L"Level", &Field<&VideoEncoderConfig::Level>, true},
    {L"PSControl.GopPicSize", &GopPicSize, true},
    {L"PSControl.GopRefDist", &GopRefDist, true},
    {L"PSControl.NumSlice", &NumSlice, true},
    {L"RCControl.rc_method", &RateControl, true},
    {L"RCControl.bitrate", &Bitrate, true},
    {L"PCControl", &Field<&VideoEncoderConfig::PCControl>, true},
    {L"TargetUsage", &Field<&VideoEncoderConfig::TargetUsage>, true},
    {L"Preset", &Field<&VideoEncoderConfig::Preset>, true},
    {L"FrameControl.width", &Width, false},
    {L"FrameControl.height", &Height, false},
    {L"CodingMode", &Field<&VideoEncoderConfig::CodingMode>, true},
};

// The profile of each output format; the Baseline formats code 6% (the iPod
// format 7%) under the asked bit rate and, like the PSP format, without B
// frames.
struct FormatRow {
  DWORD profile;
  DWORD bitratePercent;  // 100: unchanged
  bool noBFrames;
  bool qpAtMost15;
};

// The profile numbers are H.264 profile_idc values: 66 Baseline, 77 Main, 100 High.
FormatRow RowOf(LONG format) {
  switch (format) {
    case H264FORMAT_STANDARD_H264:
    case H264FORMAT_STANDARD_AVC1:
    case H264FORMAT_ORVO:
    case H264FORMAT_MAIN_RTP: return {77, 100, false, false};
    case H264FORMAT_IPOD: return {66, 93, true, true};
    case H264FORMAT_PSP: return {77, 100, true, false};
    case H264FORMAT_BASELINE_H264:
    case H264FORMAT_BASELINE_AVC1:
    case H264FORMAT_BASELINE_RTP: return {66, 94, true, false};
    case H264FORMAT_HIGH_H264:
    case H264FORMAT_HIGH_AVC1: return {100, 100, false, false};
    default: return {0, 100, false, false};  // automatic, iPad and anything else
  }
}

}  // namespace

void CH264EncVideoFilter::LoadSettings() {
  if (m_pOwner) return;
  for (const SettingsEntry& entry : kSettingsValues) {
    DWORD* word = entry.field(&m_config);
    DWORD stored = 0;
    // A value that is missing, or not a 4-byte REG_DWORD, is replaced by the
    // word as it stands.
    if (ReadRegistryDword(entry.name, &stored, GetQsvSettingsKey()) == 0)
      *word = stored;
    else
      WriteRegistryDword(entry.name, *word, GetQsvSettingsKey());
  }
}

void CH264EncVideoFilter::SaveSettings() {
  if (m_pOwner) return;
  for (const SettingsEntry& entry : kSettingsValues)
    if (entry.saved) WriteRegistryDword(entry.name, *entry.field(&m_config), GetQsvSettingsKey());
}

HRESULT CH264EncVideoFilter::PublishStatistics() {
  {
    // The lock covers the copy and the save only; the block ends before the base class publishes,
    // so that call does not run under this guard.
    CAutoLock lock(&m_csEncoderLock);
    CopyParamToConfig(&m_config, &m_mfxEncParams.params);
    SaveSettings();
  }
  return CEncVideoFilter::PublishStatistics();
}

// Turns both parameter sets into configuration records, levels their bit rates and compares the
// bytes. Rates of 2000 and 3000 both become 100 and so match; two identical sets also give true.
bool CH264EncVideoFilter::IsOnlyBitrateChange(const mfxVideoParam* a, const mfxVideoParam* b, DWORD preset) {
  if (preset != 4 || !a || !b) return false;
  // Both records start from zero, so words that CopyParamToConfig leaves alone can't make them
  // differ.
  VideoEncoderConfig x = {};
  VideoEncoderConfig y = {};
  x.Preset = y.Preset = 4;
  CopyParamToConfig(&x, a);
  CopyParamToConfig(&y, b);
  x.RCControl.bitrate = y.RCControl.bitrate = 100;
  return std::memcmp(&x, &y, sizeof(x)) == 0;
}

// Tries the new words on m_mfxEncParams first and keeps a copy to go back to. If only the bit rate
// moved, the encoder is reset in place; otherwise the old parameters return and the base class
// handles the whole change.
STDMETHODIMP CH264EncVideoFilter::SetParams(VideoEncoderConfig* config) {
  if (!config) return E_POINTER;
  {
    CAutoLock lock(&m_csEncoderLock);
    const EncodeParamBlock kept = m_mfxEncParams;
    if (config->Preset == m_config.Preset && m_pEncoder) {
      if (CopyConfigToParam(config, &m_mfxEncParams.params) >= MFX_ERR_NONE &&
          IsOnlyBitrateChange(&kept.params, &m_mfxEncParams.params, m_config.Preset)) {
        bool inPlace = IsRunning();
        if (!inPlace) {
          // While the filter is not running, the in-place way is open only if applying the
          // configured frame size would leave the frame info as it is.
          mfxFrameInfo resized = m_mfxEncParams.params.mfx.FrameInfo;
          SetFrameSize(&resized, static_cast<mfxU16>(m_config.FrameControl.width),
                       static_cast<mfxU16>(m_config.FrameControl.height));
          inPlace = std::memcmp(&resized, &m_mfxEncParams.params.mfx.FrameInfo, sizeof(resized)) == 0;
        }
        if (inPlace) {
          // Only the bit rate changes: the running encoder takes it without
          // a restart. A refused reset keeps the parameters it refused out.
          const mfxStatus reset = m_pEncoder->ResetParams(&m_mfxEncParams);
          // These two warnings count as success. An encoder that is not initialised also answers
          // MFX_ERR_NONE, and the new rate then stays in m_mfxEncParams.
          if (reset == MFX_ERR_NONE || reset == MFX_WRN_PARTIAL_ACCELERATION ||
              reset == MFX_WRN_INCOMPATIBLE_VIDEO_PARAM)
            return S_OK;
          m_mfxEncParams = kept;
          return E_FAIL;
        }
      }
    }
    // The trial values must be gone before the base class compares or applies anything.
    m_mfxEncParams = kept;
  }
  return CEncVideoFilter::SetParams(config);
}

// Builds a complete record from zero and ends in SetParams, so words not set here, Level, Preset
// and TargetUsage among them, go on as 0. The stamps pointer is kept but not owned; StartStreaming
// hands it to the adapter.
HRESULT CH264EncVideoFilter::SetEncoderSettings(const H264EncoderSettings* s, int outputKind, LONG inputHeight,
                                                CPrecisionTimeStampHelperH264* stamps) {
  if (!s) return E_POINTER;
  VideoEncoderConfig k = {};
  m_pPrecisionTimeStamp = stamps;

  // The number of B frames between reference frames, at most 2; GopRefDist is one more.
  const LONG b = s->PFrameInterval < 2 ? s->PFrameInterval : 2;
  const LONG interval = s->IFrameInterval;
  if (s->IFrameIntervalUnit == 1)
    k.PSControl.GopPicSize = static_cast<DWORD>(interval);
  else if (b > 0 && interval > 1)
    k.PSControl.GopPicSize = static_cast<DWORD>((interval - 1) * (b + 1) + 1);
  else
    k.PSControl.GopPicSize = static_cast<DWORD>(interval);
  k.PSControl.GopRefDist = static_cast<DWORD>(b + 1);
  k.PCControl = 1;

  if (s->EnableRateControl) {
    k.RCControl.rc_method = MFX_RATECONTROL_CBR;
    // Bits per second become kilobits, rounded to the nearest: 1499600 gives 1500.
    k.RCControl.bitrate = static_cast<DWORD>((s->BitRate + 500) / 1000);
  } else {
    k.RCControl.rc_method = MFX_RATECONTROL_CQP;
    const LONG qp = s->QualityFactor < 1 ? 1 : (s->QualityFactor > 50 ? 50 : s->QualityFactor);
    k.RCControl.qp = static_cast<DWORD>(qp);
  }

  if (s->FrameRate > 0) {
    mfxU32 numerator = 0, denominator = 0;
    FrameRateToRatio(s->FrameRate, &numerator, &denominator);
    k.FrameControl.frameRateN = numerator;
    k.FrameControl.frameRateD = denominator;
  } else {
    const REFERENCE_TIME d = m_pOutput ? GetAvgTimePerFrame(&m_pOutput->CurrentMediaType()) : 0;
    // The duration is in 100 ns units. Below 58139, about 172 frames a second, the rate is set to
    // 171; this also takes in the 0 of an absent output.
    if (d < 58139) {
      k.FrameControl.frameRateN = 171;
      k.FrameControl.frameRateD = 1;
    } else if (d > 1200000000) {
      // For frames longer than 120 seconds both parts are divided by 10000, which keeps the
      // denominator small: 1500000000 gives 1000 / 150000, one frame in 150 seconds.
      k.FrameControl.frameRateN = 1000;
      k.FrameControl.frameRateD = static_cast<DWORD>(d / 10000);
    } else {
      k.FrameControl.frameRateN = 10000000;
      k.FrameControl.frameRateD = static_cast<DWORD>(d);
    }
  }

  k.CodingMode = s->SymbolMode != H264SYMBOL_CABAC ? 1 : 0;

  const FormatRow row = RowOf(s->OutputFormat);
  k.Profile = row.profile;
  // Under rate control qp is still 0 and this does nothing; under constant QP the bit rate is 0
  // and the percentage below does nothing. At 2000 kbit/s, 93 percent gives 1860.
  if (row.qpAtMost15 && k.RCControl.qp > 15) k.RCControl.qp = 15;
  k.RCControl.bitrate = k.RCControl.bitrate * row.bitratePercent / 100;
  // Replaces the distance worked out from b above; a distance of 1 leaves no place for B frames.
  if (row.noBFrames) k.PSControl.GopRefDist = 1;

  if (outputKind == 2) {
    // One slice per macroblock row, one packet per slice.
    const LONG rows = inputHeight < 0 ? -inputHeight : inputHeight;
    // The sign of the height is dropped and a partial row counts as a whole one: 1080 lines give
    // 1095 / 16 = 68 slices.
    k.PSControl.NumSlice = static_cast<DWORD>((rows + 15) / 16);
    k.RtpControl.mode = 2;
    k.RtpControl.maxPacketLength = static_cast<DWORD>(s->MaxRtpPacketLength);
    k.RtpControl.payloadType = static_cast<DWORD>(s->RtpPayloadType);
    k.RtpControl.ssrc = s->RtpSynchronizationSourceIdentifier;
  }
  return SetParams(&k);
}

STDMETHODIMP CH264EncVideoFilter::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  // The count stays 0 until the array is filled, so a failed allocation leaves an empty list. The
  // caller frees the array with CoTaskMemFree.
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(3 * sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->pElems[0] = CLSID_QsvEncoderSettingsPage;
  pages->pElems[1] = CLSID_QsvEncoderStatisticsPage;
  pages->pElems[2] = CLSID_QsvEncoderAboutPage;
  pages->cElems = 3;
  return S_OK;
}
