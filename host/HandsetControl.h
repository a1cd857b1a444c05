// The handset as the host plays the person's part on it: its keys, its hook, its USB
// cable, and failures and stalls to order. Either the simulator's virtual handset, or
// (Windows build) the VK-71 of the virtual HID driver under Wine, or the VK-71 USB gadget
// in the USB tests' virtual machine; the plug-in reaches the last two through the
// system's HID stack. The reports the handset receives go to the host's
// HostEvents::Report either way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class HostEvents;
class VirtualHidBus;

class HandsetControl {
  public:
    enum class Operation { Open, Write, Read };

    virtual ~HandsetControl() = default;

    // Each returns false when the handset could not be told; Error() says why.
    virtual bool SendInput(uint8_t key, uint8_t hook) = 0;  // one input report
    virtual bool SetKey(uint8_t key) = 0;    // the key byte changed, the hook byte as last sent
    virtual bool SetHook(uint8_t hook) = 0;  // the hook byte changed, the key byte as last sent
    virtual bool Plug() = 0;
    virtual bool Unplug() = 0;
    virtual bool FailOnce(Operation operation) = 0;
    virtual bool FailAlways(Operation operation) = 0;
    virtual bool StopFailing() = 0;
    // The handset stops taking output reports, as one that stops answering does: each
    // write waits as long as the plug-in allows and is then given up by it. An unplug
    // fails the held writes and ends the holding. (The virtual driver refuses it while
    // its VK-71 is unplugged.)
    virtual bool HoldWrites() = 0;
    // The handset takes the writes it holds, in order, and every later one.
    virtual bool ReleaseWrites() = 0;
    // holding: whether the handset holds writes now (an unplug may have ended it).
    virtual bool HoldingWrites(bool& holding) = 0;
    virtual std::string Error() const = 0;

    // Returns once every report the handset has received so far has gone to
    // HostEvents::Report, so that what the plug-in wrote before returning from an entry
    // point comes before the entry point's result.
    virtual void Flush() {}

    // What went wrong on the way of the reports to the host, if anything did: the first
    // such failure.
    virtual std::string Trouble() const { return std::string(); }

    // How the host's title names it.
    virtual const char* Name() const = 0;
};

// The simulator's virtual handset, device 0.
std::unique_ptr<HandsetControl> VirtualHandsetControl(VirtualHidBus& bus);

// The virtual driver's VK-71 in the current Wine prefix: installs the driver (clearing an
// earlier one), plugs in another vendor's device and the VK-71, and removes everything
// when destroyed. Its received reports are polled from the driver and go to events on a
// thread of its own. Null with error saying why when the driver could not be installed,
// or on a system without it.
std::unique_ptr<HandsetControl> WineDriverHandset(HostEvents& events, std::string& error);

// The VK-71 USB gadget that vk71-gadget plays on this machine (the USB tests' virtual
// machine), reached over its line protocol on port VK71_GADGET_PORT (7171 when unset).
// Null with error saying why when no gadget serves there.
std::unique_ptr<HandsetControl> UsbHandsetControl(HostEvents& events, std::string& error);
