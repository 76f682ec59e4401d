#pragma once
// The H.264 form of the Quick Sync object: codec "AVC " on API 1.1, its
// display name and default settings, the settings values in the registry,
// the mapping of the encoder filter's settings record at every start, the
// output types with VIDEOINFOHEADER2 and VIDEOINFOHEADER blocks, and the
// bitstream adapter of its output.
#include "EncVideoFilter.h"

class CPrecisionTimeStampHelperH264;
struct H264EncoderSettings;

class CH264EncVideoFilter : public CEncVideoFilter {
 public:
  CH264EncVideoFilter(const wchar_t* name, IUnknown* outer, HRESULT* phr);
  ~CH264EncVideoFilter() override;

  void SetDefaults();
  // The settings values of the registry replace the words; a value that is
  // missing or unreadable is written with the word's current value. Nothing
  // while owned.
  void LoadSettings();
  // Positions 0 and 1 give h264, 2 and 3 avc1; odd positions in a
  // VIDEOINFOHEADER block.
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override;
  HRESULT StartStreaming() override;
  void LoadTargetFrameRate(DWORD* hundredths) override;
  void SaveSettings() override;
  HRESULT PublishStatistics() override;
  // With the low-latency preset a change of the bit rate alone reaches the
  // running encoder without a restart.
  STDMETHODIMP SetParams(VideoEncoderConfig* config) override;
  STDMETHODIMP GetPages(CAUUID* pages) override;

  // The owner's settings record as this object's configuration; outputKind
  // 0 Annex B, 1 length-prefixed, 2 RTP; stamps: the owner's precision time
  // stamps, stamped into the output.
  HRESULT SetEncoderSettings(const H264EncoderSettings* settings, int outputKind, LONG inputHeight,
                             CPrecisionTimeStampHelperH264* stamps);
  // For the configuration's words both parameter sets give, whether they
  // differ in the bit rate alone (only ever with preset 4).
  static bool IsOnlyBitrateChange(const mfxVideoParam* a, const mfxVideoParam* b, DWORD preset);

 private:
  CPrecisionTimeStampHelperH264* m_pPrecisionTimeStamp = nullptr;
};
