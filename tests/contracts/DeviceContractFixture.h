#pragma once

// The device contract registered for the length of each test, as the
// programs register it at start-up and remove it at exit.
#include <gtest/gtest.h>

#include "contracts/device/Contract.h"

namespace norvex::contracts::test {

class DeviceContractFixture : public testing::Test {
 protected:
  void SetUp() override { device::RegisterContract(); }
  void TearDown() override { device::UnregisterContract(); }
};

}  // namespace norvex::contracts::test
