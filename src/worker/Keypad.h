// The input side of the handset, as pure functions: the handset reports levels (which
// key is held, where the hook is), and a change between two consecutive input reports
// is a key event for the host. Logging and sending the events are the worker loop's.
#pragma once

#include <cstdint>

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

// The host key code of a raw key code, or -1 when the key has none.
int HostKeyCode(uint8_t rawCode);

ButtonChange DecodeButtons(uint8_t prevButtons, uint8_t buttons);
HookChange DecodeHook(uint8_t prevHook, uint8_t hook);
