// The system's present HID interfaces, as SetupAPI lists them: for the virtual driver's
// client, which finds its devices' interfaces among them, and the stand-in host's survey
// of what is plugged in. The plug-in keeps its own search (src/hid), apart from these.
#pragma once

#include <string>
#include <vector>

struct HidInterfaceEntry {
    std::wstring path;      // what CreateFile opens
    std::wstring instance;  // the device instance id of the interface's device
};

// Every present HID interface, in the system's order; none when SetupAPI fails.
std::vector<HidInterfaceEntry> ListHidInterfaces();
