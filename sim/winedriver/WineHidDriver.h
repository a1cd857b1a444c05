// The virtual VK-71 minidriver (vk71hid.sys) from user mode: installs it into the
// current Wine prefix, plugs and unplugs its devices, and talks to its control channel.
// For tests, the benchmark, the stand-in host and vk71-winedriver.exe; never linked into
// the plug-in. Every call returns false on failure and leaves the reason in Error().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The devices the driver presents. The HID interfaces are listed in this order.
enum class VirtualDevice : uint32_t {
    OtherVendor = 0,    // vendor 0x1209, product 0x0001
    Handset = 1,        // a VK-71: vendor 0x04B4, product 0x0302
    SecondHandset = 2,  // another VK-71
};

enum class DriverOperation : uint32_t { Open = 0, Read = 1, Write = 2 };
enum class FailureMode : uint32_t { None = 0, Once = 1, Always = 2 };

struct DeviceStatus {
    bool present = false;
    int openHandles = 0;      // handles open on the device's HID interface now
    int rawInputHandles = 0;  // Wine's own raw-input handles, not among openHandles
    uint32_t opensTotal = 0;
    uint32_t readsTotal = 0;   // reads started by applications on the device
    bool readPending = false;  // the class driver waits for input
    uint32_t inputQueued = 0;
    uint32_t outputsQueued = 0;
    FailureMode failing[3] = {};  // by DriverOperation
    bool holdingWrites = false;   // HoldWrites(device, true) is in force
    uint32_t writesHeld = 0;      // output reports pending in the device now
    bool holdingReads = false;    // HoldReads(device, true) is in force
    uint32_t readsHeld = 0;       // programs' reads pending in the driver now
};

class WineHidDriver {
  public:
    // fileFolder holds vk71hid.sys and vk71hid.inf (a Windows path); empty: the folder of
    // the running program.
    explicit WineHidDriver(std::string fileFolder = std::string());
    // Closes the control channel; removes nothing.
    ~WineHidDriver();

    WineHidDriver(const WineHidDriver&) = delete;
    WineHidDriver& operator=(const WineHidDriver&) = delete;

    // Clears what an earlier run left (devices, service, INF copy, driver file) and puts
    // the driver file in place. No device is present afterwards.
    bool Install();
    // Plugs the device in; returns once its HID interface is listed and started.
    bool Plug(VirtualDevice device);
    // Unplugs the device (DIF_REMOVE): the class driver fails the reads pending on it.
    bool Unplug(VirtualDevice device);
    // Unplugs every device and removes the service, the INF copy and the driver file.
    bool RemoveAll();

    // One input report as the handset sends it, report id 0: its payload bytes with the
    // key held and the hook, the others 0.
    bool QueueKeys(VirtualDevice device, uint8_t key, uint8_t hook);
    // Appends the output reports the device received since the last call, in order,
    // each with its report id first.
    bool TakeOutputs(VirtualDevice device, std::vector<std::vector<uint8_t>>& reports);
    // Makes the device's next (Once) or every (Always) such operation fail; None heals.
    bool SetFailure(VirtualDevice device, DriverOperation operation, FailureMode mode);
    // hold: the device keeps every output report written from now on pending, as a
    // device that stopped taking them does; fails if the device is absent. !hold
    // releases them: each completes with success, in order, and TakeOutputs returns it
    // from then on. An unplug fails the held writes and ends holding.
    bool HoldWrites(VirtualDevice device, bool hold);
    // Cancels the held writes from below, as the I/O manager cancels a request: each
    // fails with STATUS_CANCELLED and is never received. Holding stays as it was.
    bool CancelHeldWrites(VirtualDevice device);
    // hold: every read a program starts on the device's HID interface from now on stays
    // pending in the driver, and its cancel does not end it, as with a driver that no
    // cancel reaches; fails if the device is absent. !hold ends the held reads, each
    // with STATUS_CANCELLED and no data. An unplug ends them too, and ends holding.
    bool HoldReads(VirtualDevice device, bool hold);
    bool Status(VirtualDevice device, DeviceStatus& status);

    // The path of the device's HID interface, empty while it is absent.
    std::string InterfacePath(VirtualDevice device);
    // The paths of all present HID interfaces, in the order the system lists them.
    static std::vector<std::string> HidInterfaces();

    const std::string& Error() const { return error; }

  private:
    bool Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize);
    bool OpenControl();
    void CloseControl();
    bool RemoveDevice(VirtualDevice device, bool& existed);
    bool RemoveService();
    bool Fail(const std::string& what);

    std::wstring folder;
    void* control;  // the control channel's handle, or INVALID_HANDLE_VALUE
    std::string error;
};

// The name of a device as the command-line tool and the stand-in host spell it: other,
// handset, second. False for any other name.
bool ParseVirtualDevice(const std::string& name, VirtualDevice& device);
