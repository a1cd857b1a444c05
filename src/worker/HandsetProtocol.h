// The VK-71's protocol, in one place: its USB ids, the reports it is sent and sends, and
// the key codes the host receives for its keys. The LCD's font and the wiring of its
// segments to the display frame's bits are tables of their own, in LcdMap.h.
#pragma once

#include <cstdint>

namespace handset {

constexpr int kVendorId = 0x04B4;
constexpr int kProductId = 0x0302;

// Every report, written or read, is unnumbered.
constexpr uint8_t kReportId = 0;

// Output reports: the display frame and the ring report, 33 payload bytes each.
constexpr int kOutputPayload = 33;

// Display frame: a fixed header, the indicator byte, the date line and the number line.
//   byte 0, 1   0x03 0x11
//   byte 17     indicators: registered, number shown
//   byte 18-22  date line, positions 1 to 5, plain wiring
//   byte 23-32  number line, positions 10 down to 1, swapped wiring
constexpr uint8_t kFrameTag = 0x03;
constexpr uint8_t kFrameSubTag = 0x11;
constexpr int kIndicatorByte = 17;
constexpr int kDateLineByte = 18;    // the date line's first position
constexpr int kNumberLineByte = 32;  // the number line's first position; later ones go down
constexpr int kDatePositions = 5;
constexpr int kNumberPositions = 10;
constexpr uint8_t kRegisteredBit = 0x10;   // in the indicator byte
constexpr uint8_t kNumberShownBit = 0x01;  // in the indicator byte

// Ring report: 0x01, the ringer (0xFF on, 0x00 off), 0x11, then zeros.
constexpr uint8_t kRingTag = 0x01;
constexpr uint8_t kRingerOn = 0xFF;
constexpr uint8_t kRingerOff = 0x00;
constexpr uint8_t kRingSubTag = 0x11;

// Input report, as read: 17 payload bytes are asked for, of which two carry the
// handset's state. The handset sends 16; the byte past them reads as 0.
constexpr int kInputLength = 17;
constexpr int kKeyByte = 1;   // the raw code of the key held, 0 when none
constexpr int kHookByte = 2;  // 0 while the handset rests on the hook

// The key codes the host receives. The digits and * and # are the keypad's; the hook
// switch has a code of its own; the four keys of the key matrix's first column carry no
// print that the host relies on, so they are named by their row, top to bottom.
enum class HostKeyCode : int {
    Digit0 = 0,
    Digit1 = 1,
    Digit2 = 2,
    Digit3 = 3,
    Digit4 = 4,
    Digit5 = 5,
    Digit6 = 6,
    Digit7 = 7,
    Digit8 = 8,
    Digit9 = 9,
    Star = 10,
    Hash = 11,
    Hook = 12,
    SideKey2 = 13,
    SideKey1 = 14,
    SideKey3 = 15,
    SideKey4 = 16,
};

// The hook's state in a key event: lifted is 0, replaced is 1.
constexpr int kHookLifted = 0;
constexpr int kHookReplaced = 1;

// A key's state in a key event.
constexpr int kKeyUp = 0;
constexpr int kKeyDown = 1;

}  // namespace handset
