// The VK-71 as a USB device: a HID gadget in the kernel's configfs, bound to a USB
// device controller (in the test guest, dummy_hcd's, whose host side is the same
// machine's USB core), with the handset's ids, strings and report layout.
#pragma once

#include <cstdint>
#include <string>

class UsbGadget {
  public:
    // The id of every report of a gadget that numbers its reports.
    static constexpr uint8_t kNumberedReportId = 1;

    // Makes the gadget (an earlier one of ours is removed first), numbering its reports
    // with id 1 when numbered is set. False with error set when configfs or the HID
    // function is missing.
    bool Create(bool numbered, std::string& error);
    // Binds it to the first USB device controller: the handset is plugged in.
    bool Bind(std::string& error);
    // Unbinds it: the handset is unplugged.
    bool Unbind(std::string& error);
    // Unbinds and removes everything Create made; harmless when there is none.
    void Remove();

    // The device side's character device (/dev/hidgN), once the gadget exists.
    std::string DevicePath() const;
    // Whether the host side's HID core has bound the gadget and made a hidraw node.
    static bool HidrawPresent();
};
