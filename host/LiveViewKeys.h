// The live view's keyboard: which key types which of the handset's keys, which are the
// host's own actions, and how the view lists them.
#pragma once

#include "worker/HandsetProtocol.h"

// The line at the foot of the view, with a handset to press keys on and without one
// (a plug-in library on the system's HID access, or --real-hid).
inline constexpr char kKeysLine[] =
    "0-9*# zxcv keys | h hook | i call a answer e hang up | r u w | ? help | q quit";
inline constexpr char kKeysLineNoHandset[] =
    "i call | a answer | e hang up | r registration | ? help | q quit (no handset)";

// What ? shows, its first line a heading.
inline constexpr const char* kHelp[] = {
    "Keys (the host answers the handset as a softphone would)",
    "  0-9 * #   the handset's keys, released a moment later; with no call on,",
    "            digits dial, and # (lifted) or lifting the handset calls the number",
    "  z x c v   the handset's side keys 2, 1, 3 and 4 (host key codes 13 to 16)",
    "  h         lift the handset (answers a ringing call) or replace it (hangs up)",
    "  i a e     an incoming call that rings; answer (ringer off); hang up",
    "  r         registration on or off",
    "  u         unplug or plug in the handset's USB cable",
    "  w         the handset stops taking reports (holds every write), or takes them",
    "  ?         these keys, or the log again    q or Ctrl-C  quit (calls Disconnect)",
};

// The same without a handset to press keys on: the plug-in library finds the handset on
// the system's HID access, where the host has none of its own.
inline constexpr const char* kHelpNoHandset[] = {
    "Keys (no handset keys: the plug-in uses the system's HID access)",
    "  i a e     an incoming call that rings; answer (ringer off); hang up",
    "  r         registration on or off",
    "  ?         these keys, or the log again    q or Ctrl-C  quit (calls Disconnect)",
};

// Keyboard keys for the handset's keys, by the host key code each one sends; the raw
// code that the handset then reports comes from the worker's keyMap.
struct KeyboardKey {
    int ch;
    handset::HostKeyCode hostKey;
};
inline constexpr KeyboardKey kKeyboard[] = {
    {'0', handset::HostKeyCode::Digit0},   {'1', handset::HostKeyCode::Digit1},
    {'2', handset::HostKeyCode::Digit2},   {'3', handset::HostKeyCode::Digit3},
    {'4', handset::HostKeyCode::Digit4},   {'5', handset::HostKeyCode::Digit5},
    {'6', handset::HostKeyCode::Digit6},   {'7', handset::HostKeyCode::Digit7},
    {'8', handset::HostKeyCode::Digit8},   {'9', handset::HostKeyCode::Digit9},
    {'*', handset::HostKeyCode::Star},     {'#', handset::HostKeyCode::Hash},
    {'z', handset::HostKeyCode::SideKey2}, {'x', handset::HostKeyCode::SideKey1},
    {'c', handset::HostKeyCode::SideKey3}, {'v', handset::HostKeyCode::SideKey4},
};
