#include "bench/RawHidNode.h"

#include <cstdio>
#include <fstream>

std::string FindHidrawNode(const std::string& root, uint16_t vendorId, uint16_t productId) {
    // The kernel's uevent names the device as HID_ID=0003:VVVVVVVV:PPPPPPPP (USB).
    char wanted[48];
    std::snprintf(wanted, sizeof(wanted), "HID_ID=0003:%08X:%08X", vendorId, productId);
    const char separator = root.back();
    // hidraw numbers are handed out from 0, one per HID interface present.
    for (int n = 0; n < 64; ++n) {
        const std::string name = "hidraw" + std::to_string(n);
        std::string uevent = root;
        uevent += "sys/class/hidraw/";
        uevent += name;
        uevent += "/device/uevent";
        for (char& c : uevent) {
            c = c == '/' ? separator : c;
        }
        std::ifstream in(uevent);
        std::string line;
        while (std::getline(in, line)) {
            if (line == wanted) {
                return "/dev/" + name;
            }
        }
    }
    return std::string();
}
