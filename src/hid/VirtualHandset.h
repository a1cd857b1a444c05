// A model of the VK-71 (and of other HID devices beside it) that stands in for the
// platform's HID access. Tests and the stand-in host choose it with UseVirtualHandset;
// the plug-in uses the platform's access unless told otherwise.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hid/HidDevice.h"
#include "hid/HidPlatform.h"
#include "worker/Clock.h"

class VirtualHandset : public HidPlatformSource {
  public:
    struct DeviceTraits {
        uint16_t vendorId = 0x04B4;
        uint16_t productId = 0x0302;
        std::u16string manufacturer = u"VK";
        std::u16string product = u"VK-71 USB Phone";
        bool openable = true;            // its device handle can be opened
        bool attributesReadable = true;  // its vendor and product ids can be read
        bool stringsReadable = true;     // its manufacturer and product strings can be read
        int inputLength = 16;            // payload bytes of its input reports
    };

    enum class Operation { Open, Write, Read };

    // A report as the device received it: the report id in bytes[0], then the payload.
    struct Report {
        ReportType type = ReportType::Output;
        int length = 0;  // bytes of the transfer, the id included
        uint8_t bytes[kReportBufferSize] = {};
    };

    // Starts with one VK-71, plugged in, as device 0. Waits for input go through clock.
    explicit VirtualHandset(Clock& clock);
    ~VirtualHandset() override;

    // Adds a device, plugged in, behind the ones already there; returns its number.
    int AddDevice(const DeviceTraits& traits);

    void Plug(int device = 0);
    void Unplug(int device = 0);
    bool Present(int device = 0) const;

    // Queues an input report whose payload starts with byte 0 = 0, byte 1 = key,
    // byte 2 = hook.
    void SendInput(uint8_t key, uint8_t hook, int device = 0);
    // Queues an input report with the key byte changed and the hook byte as last sent.
    void SetKey(uint8_t key, int device = 0);
    // Queues an input report with the hook byte changed and the key byte as last sent.
    void SetHook(uint8_t hook, int device = 0);
    // The payload that feature reads return.
    void SetFeatureReport(const uint8_t* payload, int length, int device = 0);

    // Makes the next operation of this kind fail, or every one from now on.
    void FailOnce(Operation operation, int device = 0);
    void FailAlways(Operation operation, int device = 0);
    void StopFailing(int device = 0);

    // Every output and feature report the device received, in order.
    std::vector<Report> Reports(int device = 0) const;
    size_t ReportCount(int device = 0) const;
    void ClearReports(int device = 0);

    // Handles open on any device now, over every HidDevice that uses this handset.
    int OpenHandles() const;

    std::unique_ptr<HidPlatform> CreatePlatform() override;

    // Calls listener after every report a device receives, on the thread that wrote it.
    // The listener must not call back into the handset.
    void SetReportListener(void (*listener)(void* context, int device, const Report& report),
                           void* context);

  private:
    class Port;
    struct Device;

    Device& At(int device);
    const Device& At(int device) const;
    void Queue(Device& device, const uint8_t* payload, int length);

    Clock& clock;
    mutable std::mutex lock;
    std::condition_variable inputArrived;
    std::vector<std::unique_ptr<Device>> devices;
    int openHandles = 0;
    void (*listener)(void*, int, const Report&) = nullptr;
    void* listenerContext = nullptr;
};

// The handset that HidDevice objects created from now on use; null restores the
// platform's HID access.
void UseVirtualHandset(VirtualHandset* handset);

// What a report tells of the handset, decoded from its bytes without the plug-in's
// encoder. Positions without a known pattern show '?', dark ones ' '.
struct HandsetView {
    enum class Kind { Display, Ring, Other };
    Kind kind = Kind::Other;
    std::string date;    // 5 positions of the date line
    std::string digits;  // 10 positions of the number line, first to tenth
    bool registered = false;
    bool numberShown = false;
    bool clockMark1 = false;
    bool clockMark2 = false;
    bool weekdays[7] = {};  // Sunday first
    bool blank = false;     // a display frame with every segment and indicator dark
    bool ringerOn = false;  // for a ring report
};

// payload: the report without its id byte.
HandsetView DecodeReport(const uint8_t* payload, int length);

// One line that names a decoded report, such as
// "display date=03-06 digits='    090507' lit=wed,clock1,clock2,registered".
std::string DescribeReport(const HandsetView& view);
