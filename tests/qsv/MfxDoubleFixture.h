#pragma once
// Points the engine's runtime loader at the double's folder and holds both
// doubles (hardware and software runtime) loaded and reset for each test.
#include <gtest/gtest.h>

#include <string>

#include "MfxRuntimeDouble.h"
#include "mfx/MfxDispatcher.h"

namespace qsvtest {

// The build's folders under Wine's Z: drive.
inline std::wstring WindowsPath(const char* unixPath) {
  std::string path(unixPath);
  return L"Z:" + std::wstring(path.begin(), path.end());
}

inline std::wstring DoubleFolder() { return WindowsPath(MFX_DOUBLE_FOLDER); }
inline std::wstring IncompleteDoubleFolder() { return WindowsPath(MFX_INCOMPLETE_DOUBLE_FOLDER); }

class MfxDoubleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hardware_.Load(DoubleFolder() + L"/libmfxhw32.dll"));
    ASSERT_TRUE(software_.Load(DoubleFolder() + L"/libmfxsw32.dll"));
    hardware_.Reset();
    software_.Reset();
    SetMfxRuntimeFolder(DoubleFolder().c_str());
  }
  void TearDown() override {
    EXPECT_EQ(0, hardware_.OpenSessions()) << "a session was left open";
    EXPECT_EQ(0, software_.OpenSessions()) << "a session was left open";
    SetMfxRuntimeFolder(nullptr);
  }

  MfxDouble hardware_;
  MfxDouble software_;
};

}  // namespace qsvtest
