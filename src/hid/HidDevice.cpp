#include "hid/HidDevice.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "hid/HidPlatform.h"

namespace {

std::atomic<HidPlatformSource*> platformSource{nullptr};

std::unique_ptr<HidPlatform> CreatePlatform() {
    HidPlatformSource* source = platformSource.load();
    return source != nullptr ? source->CreatePlatform() : CreateSystemHidPlatform();
}

struct ResultTextEntry {
    int code;
    const char* text;
};

constexpr ResultTextEntry kResultTexts[] = {
    {InvalidParameter, "Invalid parameter"},
    {DeviceNotFound, "Device not found"},
    {IoError, "Error calling I/O function"},
    {Timeout, "Timeout"},
};

// Compares a device string with a filter; the device string is fetched only when the
// filter is given. IoError when it cannot be read, DeviceNotFound when it differs.
int MatchString(bool readable, const uint16_t (&units)[kDeviceStringUnits], const char* wanted) {
    if (!readable) {
        return IoError;
    }
    return NarrowDeviceString(units, kDeviceStringUnits) == wanted ? Ok : DeviceNotFound;
}

}  // namespace

void UseHidPlatformSource(HidPlatformSource* source) {
    platformSource.store(source);
}

std::string ResultText(int code) {
    for (const ResultTextEntry& entry : kResultTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return std::string();
}

std::string NarrowDeviceString(const uint16_t* units, size_t capacity) {
    std::string text;
    for (size_t i = 0; i < capacity && units[i] != 0; ++i) {
        text.push_back(units[i] < 256 ? static_cast<char>(units[i]) : '?');
    }
    return text;
}

void WideToDeviceUnits(const wchar_t* wide, uint16_t (&units)[kDeviceStringUnits]) {
    size_t out = 0;
    for (size_t i = 0; wide[i] != 0; ++i) {
        const uint32_t c = static_cast<uint32_t>(wide[i]);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            if (out + 2 >= kDeviceStringUnits) {
                break;
            }
            const uint32_t v = c - 0x10000;
            units[out++] = static_cast<uint16_t>(0xD800 + (v >> 10));
            units[out++] = static_cast<uint16_t>(0xDC00 + (v & 0x3FF));
        } else {
            if (out + 1 >= kDeviceStringUnits) {
                break;
            }
            units[out++] = static_cast<uint16_t>(c > 0xFFFF ? 0xFFFD : c);
        }
    }
    units[out] = 0;
}

HidDevice::HidDevice() : platform(CreatePlatform()) {}

HidDevice::~HidDevice() {
    Close();
}

int HidDevice::Open(int vendorId, int productId, const char* manufacturer, const char* product) {
    platform->BeginEnumeration();
    int result = DeviceNotFound;
    bool matched = false;
    std::string path;
    for (uint32_t index = 0;; ++index) {
        platform->CloseDeviceHandle();
        path.clear();
        if (!platform->InterfacePath(index, path)) {
            break;
        }
        if (!platform->OpenDeviceHandle(path)) {
            continue;
        }
        uint16_t vendor = 0;
        uint16_t productNumber = 0;
        if (!platform->GetAttributes(vendor, productNumber) ||
            static_cast<int>(vendor) != vendorId || static_cast<int>(productNumber) != productId) {
            continue;
        }
        uint16_t units[kDeviceStringUnits] = {};
        if (manufacturer != nullptr) {
            result = MatchString(platform->GetManufacturerString(units), units, manufacturer);
            if (result != Ok) {
                continue;
            }
        }
        if (product != nullptr) {
            std::fill(std::begin(units), std::end(units), 0);
            result = MatchString(platform->GetProductString(units), units, product);
            if (result != Ok) {
                continue;
            }
        }
        matched = true;
        break;
    }
    if (matched) {
        devicePath = path;
        result = platform->OpenHandles(path);
    }
    platform->EndEnumeration();
    return result;
}

void HidDevice::Close() {
    platform->Close();
}

int HidDevice::WriteReport(ReportType type, uint8_t reportId, const uint8_t* data, int length) {
    if (length < 0 || length > kMaxPayload) {
        return InvalidParameter;
    }
    uint8_t sendbuf[kReportBufferSize] = {};
    sendbuf[0] = reportId;
    if (length > 0) {
        std::memcpy(sendbuf + 1, data, static_cast<size_t>(length));
    }
    switch (type) {
        case ReportType::Output:
            return platform->WriteOutput(sendbuf, static_cast<uint32_t>(length) + 1) ? Ok : IoError;
        case ReportType::Feature:
            return platform->SetFeature(sendbuf) ? Ok : IoError;
        default:
            return InvalidParameter;
    }
}

int HidDevice::ReadReport(ReportType type, uint8_t reportId, uint8_t* data, int& length,
                          uint32_t timeoutMs) {
    const int wanted = length;
    if (wanted < 0 || wanted > kMaxPayload) {
        return InvalidParameter;
    }
    uint8_t rcvbuf[kReportBufferSize] = {};
    rcvbuf[0] = reportId;
    length = kReportBufferSize;
    switch (type) {
        case ReportType::Input: {
            int count = kReportBufferSize;
            const int result = platform->ReadInput(rcvbuf, count, timeoutMs);
            if (result != Ok) {
                return result;
            }
            length = count;
            const int copied = std::min(wanted, std::min(count, kMaxPayload));
            if (copied > 0) {
                std::memcpy(data, rcvbuf + 1, static_cast<size_t>(copied));
            }
            return Ok;
        }
        case ReportType::Feature:
            if (!platform->GetFeature(rcvbuf)) {
                return IoError;
            }
            if (wanted > 0) {
                std::memcpy(data, rcvbuf + 1, static_cast<size_t>(wanted));
            }
            return Ok;
        default:
            return InvalidParameter;
    }
}
