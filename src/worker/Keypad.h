// The input side of the handset, as pure functions: the handset reports levels (which
// key is held, where the hook is), and a change between two consecutive input reports
// is a key event for the host. Logging and sending the events are the worker loop's.
#pragma once

#include <cstdint>
#include <optional>

#include "worker/HandsetProtocol.h"

// One of the handset's keys: the raw code the key byte carries while it is held, the
// host key code its events carry, its name on the handset, and the word for it that a
// person types (in the stand-in host's scripts and the driver tool: `key 5`, `key side1`).
struct KeyMapping {
    uint8_t rawCode;
    handset::HostKeyCode hostKey;
    const char* label;
    const char* word;
};

// The handset's keys, a row of its key matrix per line; codes that are not here (0x05,
// 0x06, 0x0B, 0x0C, 0x11, 0x12 and above 0x16) have no host key. The one table of them:
// the stand-in host and the bench press the handset's keys from it, and the host and the
// driver tool read and list its words.
inline constexpr KeyMapping keyMap[] = {
    {0x01, handset::HostKeyCode::SideKey1, "side key 1", "side1"},
    {0x02, handset::HostKeyCode::Digit3, "3", "3"},
    {0x03, handset::HostKeyCode::Digit2, "2", "2"},
    {0x04, handset::HostKeyCode::Digit1, "1", "1"},
    {0x07, handset::HostKeyCode::SideKey2, "side key 2", "side2"},
    {0x08, handset::HostKeyCode::Digit6, "6", "6"},
    {0x09, handset::HostKeyCode::Digit5, "5", "5"},
    {0x0A, handset::HostKeyCode::Digit4, "4", "4"},
    {0x0D, handset::HostKeyCode::SideKey3, "side key 3", "side3"},
    {0x0E, handset::HostKeyCode::Digit9, "9", "9"},
    {0x0F, handset::HostKeyCode::Digit8, "8", "8"},
    {0x10, handset::HostKeyCode::Digit7, "7", "7"},
    {0x13, handset::HostKeyCode::SideKey4, "side key 4", "side4"},
    {0x14, handset::HostKeyCode::Hash, "#", "#"},
    {0x15, handset::HostKeyCode::Digit0, "0", "0"},
    {0x16, handset::HostKeyCode::Star, "*", "*"},
};

// What a change of the key byte means.
struct ButtonChange {
    bool changed = false;  // the byte differs from the last one
    uint8_t from = 0;      // the last key byte
    uint8_t to = 0;        // this report's key byte
    uint8_t rawCode = 0;   // the key that went down, or the one that went up
    bool mapped = false;   // the key has a host key code
    int hostKey = 0;       // its host key code, when mapped
    int state = 0;         // 1 down, 0 up
};

// What a change of the hook byte means.
struct HookChange {
    bool changed = false;
    uint8_t hook = 0;  // this report's hook byte
    int state = 0;     // 0 lifted, 1 replaced
};

// The host key code of a raw key code; none when no key of keyMap has that code.
std::optional<handset::HostKeyCode> HostKeyOf(uint8_t raw);

// The raw code of the key whose events carry hostKey; 0 (no key held) for the hook,
// which is no key of keyMap.
constexpr uint8_t RawCodeOf(handset::HostKeyCode hostKey) {
    for (const KeyMapping& mapping : keyMap) {
        if (mapping.hostKey == hostKey) {
            return mapping.rawCode;
        }
    }
    return 0;
}

ButtonChange DecodeButtons(uint8_t prevButtons, uint8_t buttons);
HookChange DecodeHook(uint8_t prevHook, uint8_t hook);
// The first report after the handset was opened again, against the hook byte the host
// last knew of: a change only when the handset went from the hook to lifted or back
// while it was closed. Another non-zero byte of a lifted handset says nothing new.
HookChange DecodeReopenedHook(uint8_t knownHook, uint8_t hook);
// The first report after the handset was opened again, against the key the host last
// heard go down and not up (0 for none): its release when this report does not hold it.
// A key held in this report is never announced, as at every opening.
ButtonChange DecodeReopenedButtons(uint8_t knownKey, uint8_t buttons);
