#pragma once
// The model-based rate controller of the constrained output format: a bit
// target per picture from the bit rate and the time since the first
// picture, and the picture QP from a quadratic rate-quantiser model of the
// picture's type, refitted after every picture. A macroblock-level part can
// move the QP from macroblock to macroblock so that the bits left follow the
// activity left.
#include "ratecontrol/RateControl.h"
#include "ratecontrol/RateHistory.h"

#include <cstdint>
#include <mutex>

namespace SWE {

// One macroblock's activity and what it was coded with.
struct MbRateInfo {
  int32_t mad;     // sum over the 256 luma samples of |sample - mean|
  int32_t sum;     // sample sum; mean = sum >> 8
  float weight;
  uint32_t mbType; // the macroblock engine's type code; 0 to 2 are intra
  uint32_t cbp;
  int32_t qp;      // 0: not counted
};

class CH264ConstRateControl : public CRateControl {
 public:
  // Activities below this count as this much (except in the frame activity
  // of I pictures).
  static constexpr int32_t kMinActivity = 2560;

  // width and height of the luma plane in samples, pitch its row step.
  CH264ConstRateControl(uint32_t width, uint32_t height, uint32_t pitch, uint32_t bitRate);
  ~CH264ConstRateControl() override;
  CH264ConstRateControl(const CH264ConstRateControl&) = delete;
  CH264ConstRateControl& operator=(const CH264ConstRateControl&) = delete;
  // False when the construction could not allocate its arrays.
  bool Allocated() const { return m_bAllocated; }

  uint32_t StartFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t frameNum, uint8_t pictureType,
                      uint64_t streamBits, uint32_t unused, double startTime, double endTime) override;
  int32_t PostFrame(uint64_t pictureBits) override;
  uint32_t GetMbQp(uint32_t mbIndex, uint32_t mbType, uint64_t sliceBits, uint32_t unused) override;
  int32_t RecordMbBits(uint32_t mbIndex, uint64_t sliceBits, uint32_t qp, uint32_t cbp) override;

  // max(mad, kMinActivity) of macroblock k from the current luma plane; also
  // stores its sum and mad.
  int32_t MbActivity(uint32_t k);
  // Resets every entry and returns (total mad x 1024) / macroblocks + 1.
  uint32_t FrameActivity();

  uint8_t m_PictureType = 0;
  RateHistory* m_pHistory = nullptr;    // 4 records, indexed by picture type
  RateHistory* m_pMbHistory = nullptr;
  MbRateInfo* m_pMbInfo = nullptr;
  uint32_t m_NumMbs = 0;
  uint32_t m_Width = 0, m_Height = 0, m_Pitch = 0;
  uint32_t m_MbCols = 0, m_MbRows = 0;
  uint32_t m_FrameNum = 0;
  uint32_t m_LastIFrameNum = 0;
  uint32_t m_PicturesByType[4] = {};
  uint32_t m_PicturesCoded = 0;
  int32_t m_SkippedMbs = 0;
  int32_t m_LastMb = -1;
  int32_t m_TargetBits = 0;
  uint32_t m_BitRate = 0;
  uint32_t m_FrameBits = 0;
  uint32_t m_Qp = 0;
  uint32_t m_MinQp = 0, m_MaxQp = 51, m_MaxQpI = 34;
  uint32_t m_GopLength = 0;
  uint32_t m_MbQpRange = 0;
  const uint8_t* m_pY = nullptr;
  const uint8_t* m_pU = nullptr;
  const uint8_t* m_pV = nullptr;
  uint32_t m_PictureQp = 0;
  uint32_t m_GopFrameBits = 0;
  double m_PicturesPerSecond = 0;
  double m_RefTime = 0;
  double m_MbBitsPerQp2 = 0;
  double m_MinTargetRatio = 0;
  double m_MaxTargetRatio = 0;
  double m_ITargetScale = 0;
  double m_RemainingActivity = 0;
  uint64_t m_MbStreamBits = 0;
  uint64_t m_PictureStartBits = 0;
  uint64_t m_GopStreamBits = 0;
  uint64_t m_GopBudget = 0;
  double m_BitsPerPixel = 0;
  uint32_t m_LastPQp = 0;

 private:
  RateHistory& HistoryOf(uint8_t pictureType) { return m_pHistory[pictureType < 4 ? pictureType : 3]; }
  double WeightedActivity(uint32_t k) const;

  bool m_bAllocated = false;
  // Slices coded at the same time ask for their macroblock QPs one at a time.
  std::mutex m_MbMutex;
};

}  // namespace SWE
