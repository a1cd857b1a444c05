// Linux HID access through hidapi's hidraw backend. hidraw serves every transfer
// through one descriptor, so the three handle roles share one hidapi device.
#include <hidapi/hidapi.h>

#include <cerrno>
#include <cwchar>
#include <memory>

#include "hid/HidPlatform.h"

namespace {

bool ToUtf16(int got, const wchar_t* wide, uint16_t (&units)[kDeviceStringUnits]) {
    if (got != 0) {
        return false;
    }
    WideToDeviceUnits(wide, units);
    return true;
}

class HidapiPlatform final : public HidPlatform {
  public:
    ~HidapiPlatform() override {
        Close();
        EndEnumeration();
    }

    void BeginEnumeration() override {
        EndEnumeration();
        interfaces = hid_enumerate(0, 0);
    }

    bool InterfacePath(uint32_t index, std::string& path) override {
        const hid_device_info* info = interfaces;
        for (uint32_t i = 0; info != nullptr && i < index; ++i) {
            info = info->next;
        }
        if (info == nullptr) {
            return false;
        }
        path = info->path != nullptr ? info->path : "";
        return true;
    }

    void EndEnumeration() override {
        if (interfaces != nullptr) {
            hid_free_enumeration(interfaces);
            interfaces = nullptr;
        }
    }

    bool OpenDeviceHandle(const std::string& path) override {
        CloseDeviceHandle();
        device = path.empty() ? nullptr : hid_open_path(path.c_str());
        return device != nullptr || Failed();
    }

    void CloseDeviceHandle() override {
        if (device != nullptr) {
            hid_close(device);
            device = nullptr;
        }
    }

    bool GetAttributes(uint16_t& vendorId, uint16_t& productId) override {
        hid_device_info* info = device != nullptr ? hid_get_device_info(device) : nullptr;
        if (info == nullptr) {
            return Failed();
        }
        vendorId = info->vendor_id;
        productId = info->product_id;
        return true;
    }

    bool GetManufacturerString(uint16_t (&units)[kDeviceStringUnits]) override {
        wchar_t wide[kDeviceStringUnits] = {};
        return (device != nullptr &&
                ToUtf16(hid_get_manufacturer_string(device, wide, kDeviceStringUnits), wide,
                        units)) ||
               Failed();
    }

    bool GetProductString(uint16_t (&units)[kDeviceStringUnits]) override {
        wchar_t wide[kDeviceStringUnits] = {};
        return (device != nullptr &&
                ToUtf16(hid_get_product_string(device, wide, kDeviceStringUnits), wide, units)) ||
               Failed();
    }

    HidResult OpenHandles(const std::string&) override {
        return device != nullptr ? HidResult::Ok : HidResult::IoError;
    }

    void Close() override { CloseDeviceHandle(); }

    // hidraw bounds the write itself: usbhid sends an output report on the interrupt
    // endpoint, or as a SET_REPORT request, with the USB core's 5 s time-out for both
    // (USB_CTRL_SET_TIMEOUT), so a handset that holds it fails it after 5 s whatever
    // timeoutMs says.
    HidResult WriteOutput(const uint8_t* buffer, uint32_t count, uint32_t) override {
        if (device == nullptr) {
            lastError = EBADF;
            return HidResult::IoError;
        }
        if (hid_write(device, buffer, count) >= 0) {
            return HidResult::Ok;
        }
        Failed();
        return lastError == ETIMEDOUT ? HidResult::Timeout : HidResult::IoError;
    }

    bool SetFeature(ReportBuffer& buffer) override {
        return (device != nullptr &&
                hid_send_feature_report(device, buffer, sizeof(buffer)) >= 0) ||
               Failed();
    }

    bool GetFeature(ReportBuffer& buffer) override {
        return (device != nullptr && hid_get_feature_report(device, buffer, sizeof(buffer)) >= 0) ||
               Failed();
    }

    HidResult ReadInput(ReportBuffer& buffer, int& count, uint32_t timeoutMs, Clock*) override {
        if (device == nullptr) {
            return HidResult::IoError;
        }
        // hidraw delivers the payload of an unnumbered report without the id byte.
        const int got =
            hid_read_timeout(device, buffer + 1, sizeof(buffer) - 1, static_cast<int>(timeoutMs));
        if (got < 0) {
            Failed();
            return HidResult::IoError;
        }
        if (got == 0) {
            return HidResult::Timeout;
        }
        count = got + 1;
        return HidResult::Ok;
    }

    uint32_t LastSystemError() const override { return lastError; }

  private:
    // Keeps errno of a failed call; returns false for the caller's convenience.
    bool Failed() {
        lastError = static_cast<uint32_t>(errno);
        return false;
    }

    uint32_t lastError = 0;
    hid_device_info* interfaces = nullptr;
    hid_device* device = nullptr;
};

}  // namespace

std::unique_ptr<HidPlatform> CreateSystemHidPlatform() {
    return std::make_unique<HidapiPlatform>();
}
