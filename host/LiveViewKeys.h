// The live view's keyboard: which key types which of the handset's keys, which are the
// host's own actions, and how the view lists them.
#pragma once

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
    "  ?         these keys, or the log again     q  quit (the host calls Disconnect)",
};

// Keyboard keys for the handset's keys, by the host key code each one sends.
struct KeyboardKey {
    int ch;
    int hostKey;
};
inline constexpr KeyboardKey kKeyboard[] = {
    {'0', 0}, {'1', 1}, {'2', 2},  {'3', 3},  {'4', 4},  {'5', 5},  {'6', 6},  {'7', 7},
    {'8', 8}, {'9', 9}, {'*', 10}, {'#', 11}, {'z', 13}, {'x', 14}, {'c', 15}, {'v', 16},
};
