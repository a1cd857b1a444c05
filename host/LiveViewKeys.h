// The live view's keyboard: which key types which of the handset's keys, which are the
// host's own actions, and how the view lists them.
#pragma once

#include "worker/HandsetProtocol.h"

// The line at the foot of the view.
inline constexpr char kKeysLine[] =
    "keys 0-9 * # z x c v | h hook | i call | a answer | e hang up | ? help | q quit";

// What ? shows, its first line a heading.
inline constexpr const char* kHelp[] = {
    "Keys (the host answers the handset as a softphone would)",
    "  0-9 * #   the handset's keys, released a moment later; with no call on, digits",
    "            dial a number, and # (handset lifted) or lifting the handset calls it",
    "  z x c v   the handset's other four keys (host key codes 13 to 16)",
    "  h         lift the handset (answers a ringing call) or replace it (hangs up)",
    "  i a e     an incoming call that rings; answer (ringer off); hang up",
    "  r         registration on or off",
    "  u         unplug or plug in the handset's USB cable",
    "  w         the handset stops taking reports (it holds every write), or takes them",
    "  ?         these keys, or the log again     q  quit (the host calls Disconnect)",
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
