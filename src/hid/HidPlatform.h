// What a platform gives HidDevice: the list of present HID interfaces, a device handle
// for queries and feature reports, and the handles for output and input reports.
// One implementation per platform (HidPlatformWin32.cpp: Win32 HID and SetupAPI;
// HidPlatformLinux.cpp: hidraw through hidapi); tests put a virtual handset in the
// device's place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "hid/DeviceString.h"
#include "hid/HidReport.h"
#include "hid/HidResult.h"

class Clock;

// How long the Linux kernel lets an output report wait for a handset that does not take
// it: usbhid sends it on the interrupt endpoint, or as a SET_REPORT request, with the USB
// core's time-out for both (USB_CTRL_SET_TIMEOUT), and hidraw's write returns only then.
// Wine on a real handset blocks in that same write.
constexpr uint32_t kLinuxWriteBoundMs = 5000;

class HidPlatform {
  public:
    virtual ~HidPlatform() = default;

    // The list of present HID interfaces, in the platform's order.
    virtual void BeginEnumeration() = 0;
    // The path of interface index; false past the last one.
    virtual bool InterfacePath(uint32_t index, std::string& path) = 0;
    virtual void EndEnumeration() = 0;

    // The device handle, read and write, synchronous.
    virtual bool OpenDeviceHandle(const std::string& path) = 0;
    virtual void CloseDeviceHandle() = 0;
    virtual bool GetAttributes(uint16_t& vendorId, uint16_t& productId) = 0;
    virtual bool GetManufacturerString(uint16_t (&units)[kDeviceStringUnits]) = 0;
    virtual bool GetProductString(uint16_t (&units)[kDeviceStringUnits]) = 0;

    // The write and read handles on the same path, and the read event: Ok, IoError or
    // EventError. Handles opened before a failure stay until Close.
    virtual HidResult OpenHandles(const std::string& path) = 0;

    // Closes all handles; the read event and the read record stay.
    virtual void Close() = 0;

    // One output report of count bytes, the report id first. Ok once the device has
    // taken it; Timeout when it has not in time; IoError when the write failed. In time:
    // on Windows within timeoutMs (the write is then given up: the platform keeps what
    // the system still writes from until it is done); on Linux hidraw's own bound,
    // kLinuxWriteBoundMs, whatever timeoutMs says (hidapi's write has no time-out).
    virtual HidResult WriteOutput(const uint8_t* buffer, uint32_t count, uint32_t timeoutMs) = 0;
    virtual bool SetFeature(ReportBuffer& buffer) = 0;
    virtual bool GetFeature(ReportBuffer& buffer) = 0;

    // One input report into buffer, the report id first (0 for an unnumbered report),
    // as Windows hands it over. Ok with count set to the platform's count when the read
    // completed at once, or to the whole buffer when it completed while waited for;
    // Timeout when none arrived within timeoutMs, or when wake (if given) was woken before
    // one did, where the platform can wait on the wake; IoError when the read failed.
    // Windows keeps a read that has not ended pending for the next call, so no report is
    // lost to a cancel; hidapi on Linux cannot end its wait at a wake, which then waits
    // out timeoutMs.
    virtual HidResult ReadInput(ReportBuffer& buffer, int& count, uint32_t timeoutMs,
                                Clock* wake) = 0;
    // Whether ReadInput ends at once when wake is woken (else it runs out its time).
    virtual bool ReadEndsAtWake(Clock& wake) {
        (void)wake;
        return false;
    }

    // For a debugger or a test: the system's error code of the last call that failed; 0
    // when none has.
    virtual uint32_t LastSystemError() const { return 0; }
};

// Where HidDevice objects get their platform access: the system's HID stack, or
// something that stands in for it.
class HidPlatformSource {
  public:
    virtual ~HidPlatformSource() = default;
    virtual std::unique_ptr<HidPlatform> CreatePlatform() = 0;
};

// The platform's own HID access: one platform object (for one HidDevice), and the
// source that the system's workers take theirs from.
std::unique_ptr<HidPlatform> CreateSystemHidPlatform();
HidPlatformSource& SystemHidSource();
