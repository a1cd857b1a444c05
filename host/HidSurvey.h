// The host's own look at the system's HID devices, for telling a person what is there
// when the plug-in does not find the handset: SetupAPI on Windows, hidapi on Linux. The
// plug-in keeps its search to itself; this is the host's, and asks the devices for their
// numbers only.
#pragma once

#include <vector>

#include "SelfTestReport.h"

// Every HID interface present now, in the system's order.
std::vector<HidDeviceSeen> SurveyHidDevices();
