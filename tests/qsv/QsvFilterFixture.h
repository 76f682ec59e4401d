#pragma once
// The Quick Sync object over the runtime double, with a registry key of this
// test process in place of the product's.
#include <string>

#include "H264EncVideoFilter.h"
#include "MfxDoubleFixture.h"
#include "QsvRegistry.h"

namespace qsvtest {

class QsvFilterTest : public MfxDoubleTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A new object with one reference held by the test; null on failure.
  CH264EncVideoFilter* MakeFilter(HRESULT* hr = nullptr);
  void ReleaseFilter(CH264EncVideoFilter** filter);
  void StoreTargetFrameRate(DWORD hundredths);
  // Names of the values under the test's key.
  std::vector<std::wstring> RegistryValues();

  std::wstring key_;
};

}  // namespace qsvtest
