// The virtual VK-71 driver installed once for a test program, with the devices it needs
// plugged in, and removed at the end; a stale installation is cleared first.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "WineHidDriver.h"

class DriverEnvironment : public ::testing::Environment {
  public:
    // driver points to the installed driver while the program runs.
    DriverEnvironment(WineHidDriver*& driver, std::initializer_list<VirtualDevice> devices)
        : driver(driver), devices(devices) {}

    void SetUp() override {
        driver = &installed;
        ASSERT_TRUE(installed.Install()) << installed.Error();
        for (VirtualDevice device : devices) {
            ASSERT_TRUE(installed.Plug(device)) << installed.Error();
        }
    }
    void TearDown() override { EXPECT_TRUE(installed.RemoveAll()) << installed.Error(); }

  private:
    WineHidDriver*& driver;
    std::vector<VirtualDevice> devices;
    WineHidDriver installed;
};
