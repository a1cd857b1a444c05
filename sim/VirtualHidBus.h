// A virtual HID bus: models of the VK-71 and of other HID devices beside it, standing in
// for the platform's HID access. A worker started with it in its environment finds and
// drives these devices instead of the system's; device 0 is the virtual handset.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "hid/HidDevice.h"
#include "hid/HidPlatform.h"
#include "sim/VirtualClock.h"

class VirtualHidBus : public HidPlatformSource {
  public:
    // The VK-71 as the device itself has it. Written here, and not taken from the
    // plug-in's protocol header, on purpose: the plug-in is tested against this model,
    // so a wrong value on either side shows instead of agreeing with itself.
    static constexpr uint16_t kHandsetVendorId = 0x04B4;
    static constexpr uint16_t kHandsetProductId = 0x0302;
    static constexpr int kHandsetInputLength = 16;  // payload bytes of its input reports
    static constexpr int kHandsetKeyByte = 1;       // the key held, 0 when none
    static constexpr int kHandsetHookByte = 2;      // 0 while the handset rests on the hook

    struct DeviceTraits {
        uint16_t vendorId = kHandsetVendorId;
        uint16_t productId = kHandsetProductId;
        std::u16string manufacturer = u"VK";
        std::u16string product = u"VK-71 USB Phone";
        bool openable = true;            // its device handle can be opened
        bool attributesReadable = true;  // its vendor and product ids can be read
        bool stringsReadable = true;     // its manufacturer and product strings can be read
        // Payload bytes of its input reports.
        int inputLength = kHandsetInputLength;
    };

    enum class Operation { Open, Write, Read };

    // A report as the device received it: the report id in bytes[0], then the payload.
    struct Report {
        ReportType type = ReportType::Output;
        int length = 0;   // bytes of the transfer, the id included
        uint64_t at = 0;  // when it arrived, in milliseconds of a virtual clock's time
        uint8_t bytes[kReportBufferSize] = {};
    };

    // Starts with one VK-71, plugged in, as device 0. Waits for input and for a held
    // write pass on clock: on a virtual clock they advance it (a wake ends a wait for
    // input at once, as the Windows HID stack's does); on any other clock they take real
    // time and a wake is seen only at their end, as hidraw's through hidapi.
    explicit VirtualHidBus(Clock& clock);
    ~VirtualHidBus() override;

    // Adds a device, plugged in, behind the ones already there; returns its number.
    int AddDevice(const DeviceTraits& traits);

    void Plug(int device = 0);
    void Unplug(int device = 0);
    bool Present(int device = 0) const;

    // Sends an input report with the key byte and the hook byte set, the others 0, to
    // every open read handle.
    void SendInput(uint8_t key, uint8_t hook, int device = 0);
    // Sends an input report of exactly these payload bytes, any content and length
    // (0 to 64; more are cut). The levels SetKey and SetHook start from stay as they were.
    void SendRawInput(const uint8_t* payload, int length, int device = 0);
    // Sends an input report with the key byte and the hook byte set when the virtual
    // clock reaches at: a wait for input that would go past it ends then, as a wait on a
    // real handset ends when its report arrives. A report whose time passed while no one
    // waited on the bus arrives at the bus's next read. Only on a virtual clock.
    void SendInputAt(uint64_t at, uint8_t key, uint8_t hook, int device = 0);
    // Calls action(context) when the virtual clock reaches at, inside the wait for input
    // that passes it, as a host thread's call that comes during that wait: a wake it
    // causes ends the wait then. The action must not call back into the bus. Only on a
    // virtual clock.
    void CallAt(uint64_t at, void (*action)(void*), void* context);
    // Sends an input report with the key byte changed and the hook byte as last sent.
    void SetKey(uint8_t key, int device = 0);
    // Sends an input report with the hook byte changed and the key byte as last sent.
    void SetHook(uint8_t hook, int device = 0);
    // The payload that feature reads return.
    void SetFeatureReport(const uint8_t* payload, int length, int device = 0);

    // Makes the next operation of this kind fail, or every one from now on.
    void FailOnce(Operation operation, int device = 0);
    void FailAlways(Operation operation, int device = 0);
    void StopFailing(int device = 0);

    // Makes the device stop taking output reports, as a handset that stops answering
    // does: each write waits, on the bus's clock, as long as its writer allows, and
    // is then given up and stays pending. ReleaseWrites takes the pending ones, in order,
    // and lets every later write through. An unplug fails them and ends the holding.
    void HoldWrites(int device = 0);
    void ReleaseWrites(int device = 0);
    bool HoldingWrites(int device = 0) const;
    // Writes given up and still pending.
    size_t HeldWriteCount(int device = 0) const;
    // Makes the device take each output report only ms after it was written (0: at once),
    // as a slow handset does: the write waits that long on the handset's clock. One whose
    // writer allows less is given up and stays pending, as a held write does.
    void TakeWritesAfter(uint32_t ms, int device = 0);
    // How long a held write waits: 0 (the start) for as long as its writer asks, then it
    // is given up and stays pending, as Windows' overlapped writes do; or the system's
    // own bound, whatever the writer asks, after which the write fails and is gone, as
    // Linux's hidraw does (::kLinuxWriteBoundMs, the USB core's time-out): the USB
    // tests' real stack does so.
    void SetSystemWriteBound(uint32_t boundMs, int device = 0);
    static constexpr uint32_t kLinuxWriteBoundMs = ::kLinuxWriteBoundMs;

    // Every output and feature report the device received, in order.
    std::vector<Report> Reports(int device = 0) const;
    size_t ReportCount(int device = 0) const;
    // Input reports waiting on the read handles open on the device, not yet read. Each
    // open read handle has its own queue and hears every report sent while it is open;
    // a report sent while none is open reaches no one, and a closed handle's are gone.
    size_t QueuedInputCount(int device = 0) const;
    void ClearReports(int device = 0);

    // Handles open on any device now, over every HidDevice that uses this bus.
    int OpenHandleCount() const;
    // Input reads so far that had to wait (found no report waiting): each ends in a
    // wake-up of its reader.
    uint64_t InputWaitCount() const;

    std::unique_ptr<HidPlatform> CreatePlatform() override;

    // Calls listener after every report a device receives, on the thread that wrote it.
    // The listener must not call back into the bus.
    void SetReportListener(void (*listener)(void* context, int device, const Report& report),
                           void* context);

  private:
    class Port;
    struct Device;
    struct InputQueue;

    Device& At(int device);
    const Device& At(int device) const;
    void Queue(int device, const uint8_t* payload, int length);  // called under the lock
    void SendInputLocked(Device& d, int device, uint8_t key, uint8_t hook);
    // Sends the reports whose time has come (called under the lock).
    void DeliverDue();
    uint64_t Now() const;  // the virtual clock's time, 0 on another clock
    // Waits, the lock held by guard, for at most ms until ready(context), or until wake
    // (when given) is woken. Returns ready(context).
    bool Wait(std::unique_lock<std::mutex>& guard, uint32_t ms, bool (*ready)(void*), void* context,
              Clock* wake);

    VirtualClock* virtualClock;  // the clock's time, where it has one
    mutable std::mutex lock;
    std::condition_variable changed;  // input queued, a device unplugged, writes released
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<Port*> ports;  // every port of CreatePlatform still alive
    int openHandles = 0;
    struct Scheduled {
        uint64_t at;
        int device;
        uint8_t key;
        uint8_t hook;
        void (*action)(void*);  // instead of a report, when not null
        void* context;
    };
    void Schedule(const Scheduled& item);  // called under the lock
    std::vector<Scheduled> scheduled;      // by time, earliest first
    uint64_t inputWaits = 0;
    void (*listener)(void*, int, const Report&) = nullptr;
    void* listenerContext = nullptr;
};
