#include <hidapi/hidapi.h>
#include <unistd.h>

#include "HidSurvey.h"

std::vector<HidDeviceSeen> SurveyHidDevices() {
    std::vector<HidDeviceSeen> devices;
    hid_device_info* list = hid_enumerate(0, 0);
    for (const hid_device_info* info = list; info != nullptr; info = info->next) {
        HidDeviceSeen device;
        device.path = info->path != nullptr ? info->path : "";
        device.identified = true;
        device.vendorId = info->vendor_id;
        device.productId = info->product_id;
        // The usual reason that a handset is listed and still not opened: its hidraw node
        // belongs to root until a udev rule gives it to the user.
        if (!device.path.empty() && access(device.path.c_str(), R_OK | W_OK) != 0) {
            device.note = "this user may not read and write it; a udev rule can allow that";
        }
        devices.push_back(device);
    }
    hid_free_enumeration(list);
    return devices;
}
