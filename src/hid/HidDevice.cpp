#include "hid/HidDevice.h"

#include <algorithm>
#include <cstring>

#include "hid/HidPlatform.h"

namespace {

// Compares a device string with a filter; the device string is fetched only when the
// filter is given. IoError when it cannot be read, DeviceNotFound when it differs.
HidResult MatchString(bool readable, const uint16_t (&units)[kDeviceStringUnits],
                      const char* wanted) {
    if (!readable) {
        return HidResult::IoError;
    }
    return NarrowDeviceString(units, kDeviceStringUnits) == wanted ? HidResult::Ok
                                                                   : HidResult::DeviceNotFound;
}

}  // namespace

HidDevice::HidDevice(std::unique_ptr<HidPlatform> platform) : platform(std::move(platform)) {}

HidDevice::~HidDevice() {
    Close();
}

HidResult HidDevice::Open(int vendorId, int productId, const char* manufacturer,
                          const char* product) {
    platform->BeginEnumeration();
    HidResult result = HidResult::DeviceNotFound;
    bool matched = false;
    std::string path;
    for (uint32_t index = 0;; ++index) {
        // Releases the previous candidate, whichever check rejected it. A match leaves the loop
        // before this runs again, so its device handle stays open for feature reports, and on
        // Linux for all transfers.
        platform->CloseDeviceHandle();
        // InterfacePath may return true without setting a path, so an old one must not survive
        // into this round.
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
            // With no match at all, Open returns the outcome of the last string check made, so an
            // unreadable string can turn DeviceNotFound into IoError.
            result = MatchString(platform->GetManufacturerString(units), units, manufacturer);
            if (result != HidResult::Ok) {
                continue;
            }
        }
        if (product != nullptr) {
            // Clears the manufacturer's text before the buffer is used again.
            std::fill(std::begin(units), std::end(units), 0);
            result = MatchString(platform->GetProductString(units), units, product);
            if (result != HidResult::Ok) {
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

HidResult HidDevice::WriteReport(ReportType type, uint8_t reportId, const uint8_t* data, int length,
                                 uint32_t timeoutMs) {
    if (length < 0 || length > kMaxPayload) {
        return HidResult::InvalidParameter;
    }
    // Zeroed because a feature report sends the whole buffer: a short payload is followed by
    // zeros, not stack contents.
    ReportBuffer sendbuf = {};
    sendbuf[0] = reportId;
    if (length > 0) {
        std::memcpy(sendbuf + 1, data, static_cast<size_t>(length));
    }
    switch (type) {
        case ReportType::Output:
            // The count includes the id byte: a payload of 5 is sent as 6 bytes.
            return platform->WriteOutput(sendbuf, static_cast<uint32_t>(length) + 1, timeoutMs);
        case ReportType::Feature:
            return platform->SetFeature(sendbuf) ? HidResult::Ok : HidResult::IoError;
        default:
            return HidResult::InvalidParameter;
    }
}

bool HidDevice::ReadEndsAtWake(Clock& wake) {
    return platform->ReadEndsAtWake(wake);
}

HidResult HidDevice::ReadReport(ReportType type, uint8_t reportId, uint8_t* data, int& length,
                                uint32_t timeoutMs, Clock* wake) {
    const int wanted = length;
    if (wanted < 0 || wanted > kMaxPayload) {
        return HidResult::InvalidParameter;
    }
    ReportBuffer rcvbuf = {};
    rcvbuf[0] = reportId;
    length = kReportBufferSize;
    switch (type) {
        case ReportType::Input: {
            int count = kReportBufferSize;
            const HidResult result = platform->ReadInput(rcvbuf, count, timeoutMs, wake);
            if (result != HidResult::Ok) {
                return result;
            }
            length = count;
            const int copied = std::min(wanted, std::min(count, kMaxPayload));
            if (copied > 0) {
                std::memcpy(data, rcvbuf + 1, static_cast<size_t>(copied));
            }
            return HidResult::Ok;
        }
        case ReportType::Feature:
            if (!platform->GetFeature(rcvbuf)) {
                return HidResult::IoError;
            }
            if (wanted > 0) {
                std::memcpy(data, rcvbuf + 1, static_cast<size_t>(wanted));
            }
            return HidResult::Ok;
        default:
            return HidResult::InvalidParameter;
    }
}

uint32_t HidDevice::LastSystemError() const {
    return platform->LastSystemError();
}
