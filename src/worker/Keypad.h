// The input side of the worker: key and hook changes between consecutive input
// reports become key events for the host.
#pragma once

#include <cstdint>

// The host's key code for the hook switch.
constexpr int kHookKey = 12;

// The host key code of a raw key code, or -1 when the key has none.
int HostKeyCode(uint8_t rawCode);

// Reports a change of the key byte (press or release) and remembers it in prevButtons.
void UpdateButtons(uint8_t& prevButtons, uint8_t buttons);

// Reports a change of the hook byte and remembers it in prevHook.
void UpdateHook(uint8_t& prevHook, uint8_t hook);
