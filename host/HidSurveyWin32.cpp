#include <windows.h>

// mingw-w64's hidsdi.h declares the hid.dll functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include "HidInterfaceList.h"
#include "HidSurvey.h"

namespace {

std::string Narrow(const wchar_t* wide) {
    std::string text;
    for (; *wide != L'\0'; ++wide) {
        text += *wide < 128 ? static_cast<char>(*wide) : '?';
    }
    return text;
}

// The vendor and product numbers, asked for on a handle without read or write access,
// which any HID device grants.
void Identify(const wchar_t* path, HidDeviceSeen& device) {
    HANDLE handle = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        device.note = "it cannot be opened (system error " + std::to_string(GetLastError()) + ")";
        return;
    }
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof(attributes);
    if (HidD_GetAttributes(handle, &attributes)) {
        device.identified = true;
        device.vendorId = attributes.VendorID;
        device.productId = attributes.ProductID;
    }
    CloseHandle(handle);
}

}  // namespace

std::vector<HidDeviceSeen> SurveyHidDevices() {
    std::vector<HidDeviceSeen> devices;
    for (const HidInterfaceEntry& entry : ListHidInterfaces()) {
        HidDeviceSeen device;
        device.path = Narrow(entry.path.c_str());
        Identify(entry.path.c_str(), device);
        devices.push_back(device);
    }
    return devices;
}
