// Access to one USB HID device: find it by vendor and product number (and, on request,
// by its strings), open it, write output reports, read input reports with a time-out,
// and send and fetch feature reports. Every operation returns a HidResult code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class HidPlatform;

enum class ReportType : uint8_t {
    Input = 0,
    Output = 1,
    Feature = 2,
};

enum HidResult : int {
    Ok = 0,
    InvalidParameter = 1,
    DeviceNotFound = 2,
    IoError = 3,
    Timeout = 4,
    EventError = 5,
};

// The log text of a result code; empty for 0, 5 and any unknown code.
std::string ResultText(int code);

// Bytes of every transfer buffer: the report id and at most 64 payload bytes.
constexpr int kReportBufferSize = 65;
constexpr int kMaxPayload = kReportBufferSize - 1;

class HidDevice {
  public:
    // Touches no device.
    HidDevice();
    ~HidDevice();
    HidDevice(const HidDevice&) = delete;
    HidDevice& operator=(const HidDevice&) = delete;

    // Opens the first present interface with these ids (and strings, when given).
    // 0, DeviceNotFound, IoError or EventError.
    int Open(int vendorId, int productId, const char* manufacturer, const char* product);

    // Harmless when nothing is open; may be called any number of times.
    void Close();

    // 0, InvalidParameter or IoError.
    int WriteReport(ReportType type, uint8_t reportId, const uint8_t* data, int length);

    // length: on entry the payload bytes wanted; on return the transfer's count.
    // 0, InvalidParameter, IoError or Timeout.
    int ReadReport(ReportType type, uint8_t reportId, uint8_t* data, int& length,
                   uint32_t timeoutMs);

    // The interface path of the device that Open matched last.
    const std::string& DevicePath() const { return devicePath; }

  private:
    std::unique_ptr<HidPlatform> platform;
    std::string devicePath;
};

// Narrows a zero-terminated UTF-16 device string in place to 8 bits: units below 256
// keep their value, any other unit becomes '?'. Returns the narrowed text.
std::string NarrowDeviceString(const uint16_t* units, size_t capacity);
