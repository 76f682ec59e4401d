#pragma once
// The H.264 form of the Quick Sync object: codec "AVC " on API 1.1, its
// display name and default settings, the output types with VIDEOINFOHEADER2
// and VIDEOINFOHEADER blocks, and the bitstream adapter of its output.
#include "EncVideoFilter.h"

class CPrecisionTimeStampHelperH264;

class CH264EncVideoFilter : public CEncVideoFilter {
 public:
  CH264EncVideoFilter(const wchar_t* name, IUnknown* outer, HRESULT* phr);
  ~CH264EncVideoFilter() override;

  void SetDefaults();
  // Positions 0 and 1 give h264, 2 and 3 avc1; odd positions in a
  // VIDEOINFOHEADER block.
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override;
  HRESULT StartStreaming() override;
  void LoadTargetFrameRate(DWORD* hundredths) override;
  void SaveSettings() override;
  // The owner's precision-time-stamp state, stamped into the output.
  void SetPrecisionTimeStamp(CPrecisionTimeStampHelperH264* stamps) { m_pPrecisionTimeStamp = stamps; }

 private:
  CPrecisionTimeStampHelperH264* m_pPrecisionTimeStamp = nullptr;
};
