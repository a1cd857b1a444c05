// Linux HID access through hidapi's hidraw backend. hidraw serves every transfer
// through one descriptor, so the three handle roles share one hidapi device.
#include <hidapi/hidapi.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <memory>

#include "hid/HidPlatform.h"
#include "hid/ReportDescriptor.h"

// hidapi gives a device's report descriptor from 0.14 on. Built against an older one,
// the call is looked for when the program is loaded, and the kernel's copy in sysfs is
// read where the library has none.
#if HID_API_VERSION < HID_API_MAKE_VERSION(0, 14, 0)
extern "C" int hid_get_report_descriptor(hid_device* device, unsigned char* buffer, size_t size);
#endif
#pragma weak hid_get_report_descriptor

namespace {

// The kernel's largest report descriptor (HID_MAX_DESCRIPTOR_SIZE).
constexpr size_t kMaxDescriptor = 4096;

// Whether the open device numbers its reports, from its report descriptor: hidapi's, or
// for the hidraw node at path (/dev/hidrawN) the kernel's in sysfs. A descriptor that
// cannot be read is taken as unnumbered, as the VK-71's is.
bool NumberedReports(hid_device* device, const std::string& path) {
    uint8_t descriptor[kMaxDescriptor];
    if (&hid_get_report_descriptor != nullptr) {
        const int size = hid_get_report_descriptor(device, descriptor, sizeof(descriptor));
        return size > 0 && ReportsAreNumbered(descriptor, static_cast<size_t>(size));
    }
    const size_t slash = path.rfind('/');
    const std::string node = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string descriptorPath = "/sys/class/hidraw/" + node + "/device/report_descriptor";
    std::FILE* file = std::fopen(descriptorPath.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    const size_t size = std::fread(descriptor, 1, sizeof(descriptor), file);
    std::fclose(file);
    return ReportsAreNumbered(descriptor, size);
}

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

    HidResult OpenHandles(const std::string& path) override {
        if (device == nullptr) {
            return HidResult::IoError;
        }
        numbered = NumberedReports(device, path);
        return HidResult::Ok;
    }

    void Close() override { CloseDeviceHandle(); }

    // hidraw bounds the write itself (kLinuxWriteBoundMs): a handset that holds it fails
    // it with ETIMEDOUT then, whatever timeoutMs says.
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
        // hidraw hands over a numbered report with its id first, as Windows hands over
        // every report, and an unnumbered one without it: that one is read behind the id
        // byte, which stays 0.
        uint8_t* into = numbered ? buffer : buffer + 1;
        const size_t room = numbered ? sizeof(buffer) : sizeof(buffer) - 1;
        const int got = hid_read_timeout(device, into, room, static_cast<int>(timeoutMs));
        if (got < 0) {
            Failed();
            return HidResult::IoError;
        }
        if (got == 0) {
            return HidResult::Timeout;
        }
        count = numbered ? got : got + 1;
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
    bool numbered = false;  // the open device gives its reports ids
};

}  // namespace

std::unique_ptr<HidPlatform> CreateSystemHidPlatform() {
    return std::make_unique<HidapiPlatform>();
}
