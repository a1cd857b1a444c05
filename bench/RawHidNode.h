// The kernel's hidraw node of a USB HID device, read straight, beside whatever else has
// it open: each opener of a hidraw node gets every input report. The USB bench times a
// report's arrival there, so that the plug-in's share of a key's time can be told from
// that of the emulated USB path before it. One implementation per platform: natively
// the node itself; under Wine the same node through drive Z:, which is the Linux root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class RawHidNode {
  public:
    RawHidNode();
    RawHidNode(const RawHidNode&) = delete;
    RawHidNode& operator=(const RawHidNode&) = delete;
    ~RawHidNode();

    // Opens the first hidraw node whose device has these ids; false with the reason.
    bool Open(uint16_t vendorId, uint16_t productId, std::string& error);
    // Waits for the next input report; false when the node cannot be read.
    bool Read(uint8_t* buffer, size_t size);

  private:
    struct Opened;  // the platform's open node
    std::unique_ptr<Opened> opened;
};

// The node's name, /dev/hidrawN, of the first device with these ids in the sysfs listing
// at root (natively "/", under Wine "Z:\"); empty when there is none.
std::string FindHidrawNode(const std::string& root, uint16_t vendorId, uint16_t productId);
