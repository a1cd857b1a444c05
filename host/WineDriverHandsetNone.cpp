// The virtual HID driver is a fixture of the Windows build, run under Wine.
#include "HandsetControl.h"

std::unique_ptr<HandsetControl> WineDriverHandset(HostEvents&, std::string& error) {
    error = "the virtual driver (--handset wine-driver) is part of the Windows build";
    return nullptr;
}
