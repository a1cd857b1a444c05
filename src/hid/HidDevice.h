// The HID transport layer: access to one USB HID device through the platform's HID
// stack. It uses only the core layer; the worker above it owns the one device object.
//
// HidDevice finds a device by vendor and product number (and, on request, by its
// strings), opens it, writes output reports, reads input reports with a time-out, and
// sends and fetches feature reports. It writes no log lines of its own.
//
// The worker uses Open without strings, output writes, input reads and Close. The rest
// serves the tests and a debugger, which check the device access as a whole on every
// platform: the string filters of Open, feature reports, the count that ReadReport
// returns and LastSystemError. No path of the worker depends on them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hid/HidReport.h"
#include "hid/HidResult.h"

class Clock;
class HidPlatform;

class HidDevice {
  public:
    // Touches no device: platform is where the device's interfaces and handles come from.
    explicit HidDevice(std::unique_ptr<HidPlatform> platform);
    ~HidDevice();
    HidDevice(const HidDevice&) = delete;
    HidDevice& operator=(const HidDevice&) = delete;

    // Opens the first present interface with these ids (and strings, when given).
    // Ok, DeviceNotFound, IoError or EventError.
    HidResult Open(int vendorId, int productId, const char* manufacturer, const char* product);

    // Harmless when nothing is open; may be called any number of times.
    void Close();

    // An output report waits at most timeoutMs for the device to take it: a device that
    // holds it longer gives Timeout, and the write is left to the system to finish. A
    // feature report (for the tests) goes through the device handle as the system serves
    // it. Ok, InvalidParameter, IoError or Timeout.
    HidResult WriteReport(ReportType type, uint8_t reportId, const uint8_t* data, int length,
                          uint32_t timeoutMs);

    // length: on entry the payload bytes wanted; on return the transfer's count, which
    // depends on the platform's path (the system's count for an input read that completed
    // at once, all 65 bytes for one that was waited for and for a feature report). The
    // worker never reads it; the tests do. Ok, InvalidParameter, IoError or Timeout.
    // An input read also ends, with Timeout, when wake is woken, where the platform can
    // wait on it (HidPlatform::ReadInput).
    HidResult ReadReport(ReportType type, uint8_t reportId, uint8_t* data, int& length,
                         uint32_t timeoutMs, Clock* wake = nullptr);

    // Whether an input read ends at once when wake is woken, on this platform.
    bool ReadEndsAtWake(Clock& wake);

    // For a debugger or a test: the system's error code of the last platform call that
    // failed (the log lines carry only the result's text).
    uint32_t LastSystemError() const;

  private:
    std::unique_ptr<HidPlatform> platform;
    std::string devicePath;  // the interface path of the device that Open matched last
};
