// What a platform gives HidDevice: the list of present HID interfaces, a device handle
// for queries and feature reports, and the handles for output and input reports.
// One implementation per platform (Win32 HID and SetupAPI, Linux hidraw through
// hidapi), and the virtual handset in the device's place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A device string as the platform delivers it: UTF-16 code units, zero-terminated,
// in a 512-byte buffer.
constexpr size_t kDeviceStringUnits = 256;

// A wide string as a device string: UTF-16 units, so that a character outside the
// basic plane is two units wherever wchar_t holds whole characters (UTF-32). Cut to
// fit the buffer, never in the middle of a pair; always zero-terminated.
void WideToDeviceUnits(const wchar_t* wide, uint16_t (&units)[kDeviceStringUnits]);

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

    // The write and read handles on the same path, and the read event: 0, IoError or
    // EventError. Handles opened before a failure stay until Close.
    virtual int OpenHandles(const std::string& path) = 0;

    // Closes all handles; the read event and the read record stay.
    virtual void Close() = 0;

    virtual bool WriteOutput(const uint8_t* buffer, uint32_t count) = 0;
    virtual bool SetFeature(uint8_t (&buffer)[65]) = 0;
    virtual bool GetFeature(uint8_t (&buffer)[65]) = 0;

    // One input report into buffer. Ok with count set to the platform's count when the
    // read completed at once, or to 65 when it completed while waited for; Timeout
    // when none arrived within timeoutMs; IoError when the read failed.
    virtual int ReadInput(uint8_t (&buffer)[65], int& count, uint32_t timeoutMs) = 0;
};

// Points where a test can act inside a platform read.
struct ReadHooks {
    // Called when a read's wait has timed out, just before the read is cancelled.
    void (*beforeCancel)(void* context) = nullptr;
    void* context = nullptr;
};

// The platform's own HID access.
std::unique_ptr<HidPlatform> CreateSystemHidPlatform(const ReadHooks* hooks = nullptr);

// Something that can stand in for the platform's HID access.
class HidPlatformSource {
  public:
    virtual ~HidPlatformSource() = default;
    virtual std::unique_ptr<HidPlatform> CreatePlatform() = 0;
};

// The access that HidDevice objects created from now on use: the platform's unless a
// source is chosen. A null source restores the platform's access.
void UseHidPlatformSource(HidPlatformSource* source);
