#pragma once
// The Quick Sync object as the encoder filter's hardware engine: the H.264
// object "ORVO H264 QSV Encoder Object" behind the filter's seam.
#include "H264EncVideoFilter.h"
#include "HardwareEngines.h"

class QuickSyncEngineObject : public QuickSyncEngine {
 public:
  // *hr: the object's construction result (E_FAIL without a usable runtime).
  explicit QuickSyncEngineObject(HRESULT* hr);
  ~QuickSyncEngineObject() override;
  QuickSyncEngineObject(const QuickSyncEngineObject&) = delete;
  QuickSyncEngineObject& operator=(const QuickSyncEngineObject&) = delete;

  CTransformFilter* Filter() override { return m_pObject; }
  void SetOwner(CBaseFilter* owner) override;
  BOOL IsHardwareImpl() override;
  HRESULT SetEncoderSettings(const H264EncoderSettings* settings, int outputKind, LONG height,
                             CPrecisionTimeStampHelperH264* timeStamps) override;
  HRESULT ConnectDownstreamAllocator(IPin* inputPin) override;

  CH264EncVideoFilter* Object() const { return m_pObject; }

 private:
  CH264EncVideoFilter* m_pObject = nullptr;
};

// The factory entry of the module's engine table; null when out of memory.
QuickSyncEngine* CreateQuickSyncEngine(HRESULT* hr);
