#pragma once
#include <gtest/gtest.h>
#include <objbase.h>

namespace platformtest {

// Each test runs in the multi-threaded apartment, like a host's worker thread.
class ComTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

}  // namespace platformtest
