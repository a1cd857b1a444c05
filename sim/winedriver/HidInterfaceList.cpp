/*
 * Walks SetupAPI's set of present HID interfaces and copies out the path and device instance id of
 * each one whose details can be read.
 */
#include "HidInterfaceList.h"

#include <windows.h>

#include <initguid.h>  // defines the interface class below in this file

#include <hidclass.h>
#include <setupapi.h>

std::vector<HidInterfaceEntry> ListHidInterfaces() {
    // The longest device instance id, with its terminator.
    constexpr DWORD kDeviceIdUnits = 200;
    std::vector<HidInterfaceEntry> interfaces;
    GUID hidGuid = GUID_DEVINTERFACE_HID;
    HDEVINFO set =
        SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return interfaces;
    }
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof(iface);
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, i, &iface); ++i) {
        DWORD size = 0;
        // This call has no buffer and is expected to fail; it is made for the size it reports, as
        // the path's length varies.
        SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            continue;
        }
        std::vector<char> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // cbSize is the size of the fixed structure, not of the buffer; SetupAPI rejects the call
        // otherwise.
        detail->cbSize = sizeof(*detail);
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof(data);
        // Also fills data, which names the device that the instance id below is asked for.
        if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr, &data)) {
            continue;
        }
        wchar_t instance[kDeviceIdUnits] = {};
        SetupDiGetDeviceInstanceIdW(set, &data, instance, kDeviceIdUnits, nullptr);
        interfaces.push_back(HidInterfaceEntry{detail->DevicePath, instance});
    }
    // The entries hold their own copies of the strings, so they outlive the set.
    SetupDiDestroyDeviceInfoList(set);
    return interfaces;
}
