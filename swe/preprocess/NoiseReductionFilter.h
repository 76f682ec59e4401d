#pragma once
// The noise filter that cleans an input picture in place before it is
// coded: border repair of corrupted edge lines and columns (mode bit 2), a
// conditional median of isolated changes and a recursive pull of slowly
// changing samples toward the previous filtered picture (mode bit 1), and a
// fixed temporal smoothing (mode bit 4). It keeps the last filtered picture
// as its history. The encoder creates it disabled.
#include <cstdint>

namespace SWE {

struct NoiseReductionParams {
  bool m_bFilterY;
  bool m_bFilterU;
  bool m_bFilterV;
  bool m_bFourNeighbours;
  uint32_t m_MedianThreshold;
  uint32_t m_ChangeThreshold;
  uint32_t m_TemporalThreshold1;
  uint32_t m_TemporalThreshold2;
  uint32_t m_TemporalThreshold3;
};

class H264_I_Noise_Reduction {
 public:
  virtual bool Enable(bool on) = 0;
  virtual bool IsEnabled() const = 0;
  virtual bool QueryFlag() const = 0;
  virtual bool SetMode(uint32_t mask) = 0;
  virtual uint32_t GetMode() const = 0;
  virtual uint32_t GetDefaultMode() const = 0;
  virtual void SetParams(const NoiseReductionParams& params) = 0;
  virtual void GetParams(NoiseReductionParams* params) const = 0;
  virtual void GetDefaultParams(NoiseReductionParams* params) const = 0;
  virtual bool Filter(uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaPitch, int32_t chromaPitch, int32_t width,
                      int32_t height) = 0;
  virtual bool Init(int32_t width, int32_t height) = 0;
  virtual ~H264_I_Noise_Reduction() = default;
};

class CNoiseReductionFilter : public H264_I_Noise_Reduction {
 public:
  static constexpr uint32_t kModeMedianAndRecursive = 1;
  static constexpr uint32_t kModeBorderRepair = 2;
  static constexpr uint32_t kModeFixedTemporal = 4;

  CNoiseReductionFilter();
  ~CNoiseReductionFilter() override;
  CNoiseReductionFilter(const CNoiseReductionFilter&) = delete;
  CNoiseReductionFilter& operator=(const CNoiseReductionFilter&) = delete;
  // False when the table block could not be allocated.
  bool Allocated() const { return m_pTableAlloc != nullptr; }

  bool Enable(bool on) override;
  bool IsEnabled() const override { return m_bEnabled; }
  bool QueryFlag() const override { return false; }
  bool SetMode(uint32_t mask) override;
  uint32_t GetMode() const override { return m_Mode; }
  uint32_t GetDefaultMode() const override { return 3; }
  void SetParams(const NoiseReductionParams& params) override;
  void GetParams(NoiseReductionParams* params) const override;
  void GetDefaultParams(NoiseReductionParams* params) const override;
  // Filters the 4:2:0 picture in place; false (the picture unchanged) for
  // sizes or pitches it refuses and when its history cannot be allocated.
  bool Filter(uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaPitch, int32_t chromaPitch, int32_t width,
              int32_t height) override;
  bool Init(int32_t width, int32_t height) override;

  // The recursive pass's correction for a difference d = history - sample
  // (-255..256).
  int8_t TemporalTableEntry(int32_t d) const { return m_pTable[d + 255]; }
  const int32_t* BorderStates() const { return m_BorderState; }

 private:
  void BuildTemporalTable();
  bool PrepareHistory(int32_t lumaPitch, int32_t chromaPitch, int32_t width, int32_t height);
  void FilterPlane(uint8_t* plane, uint8_t* history, int32_t pitch, int32_t width, int32_t height);
  void ImpulsePass(uint8_t* plane, const uint8_t* history, int32_t pitch, int32_t width, int32_t height);
  uint8_t ConditionalMedian(const uint8_t* at, int32_t pitch) const;
  void RecursivePass(uint8_t* plane, const uint8_t* history, int32_t pitch, int32_t width, int32_t height) const;
  void FixedTemporalPass(uint8_t* plane, const uint8_t* history, int32_t pitch, int32_t width, int32_t height) const;
  void RepairBorders(uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaPitch, int32_t chromaPitch, int32_t width,
                     int32_t height);

  bool m_bFilterY = true;
  bool m_bFilterU = true;
  bool m_bFilterV = true;
  bool m_bFourNeighbours = true;
  uint32_t m_MedianThreshold = 15;
  uint32_t m_ChangeThreshold = 6;
  uint32_t m_TemporalThreshold1 = 6;
  uint32_t m_TemporalThreshold2 = 12;
  uint32_t m_TemporalThreshold3 = 20;
  bool m_bEnabled = false;
  bool m_bFirstFrame = true;
  bool m_bSpatialRestart = true;
  uint32_t m_Mode = 3;
  int32_t m_BorderState[3] = {2, 2, 2};  // top, left, bottom: 2 undecided, 1 repairing, 0 off
  uint8_t* m_pHistoryAlloc = nullptr;
  uint32_t m_HistorySize = 0;
  int8_t* m_pTable = nullptr;
  uint8_t* m_pTableAlloc = nullptr;
  uint8_t* m_pHistory = nullptr;
  uint8_t* m_pHistoryY = nullptr;
  uint8_t* m_pHistoryU = nullptr;
  uint8_t* m_pHistoryV = nullptr;
  // The thresholds the passes use.
  uint32_t m_EffectiveThresholds[5] = {15, 6, 6, 12, 20};
};

}  // namespace SWE
