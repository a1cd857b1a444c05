#include <windows.h>

#include <setupapi.h>

// mingw-w64's hidsdi.h declares the hid.dll functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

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
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    HDEVINFO set =
        SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return devices;
    }
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof(iface);
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, i, &iface); ++i) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            continue;
        }
        std::vector<char> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof(*detail);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr, nullptr)) {
            continue;
        }
        HidDeviceSeen device;
        device.path = Narrow(detail->DevicePath);
        Identify(detail->DevicePath, device);
        devices.push_back(device);
    }
    SetupDiDestroyDeviceInfoList(set);
    return devices;
}
