#include "worker/Keypad.h"

#include "worker/HandsetProtocol.h"

namespace {

using Key = handset::HostKeyCode;

struct KeyMapping {
    uint8_t rawCode;
    Key hostKey;
    const char* label;  // the key on the handset
};

// The handset's raw key codes, a row of its key matrix per line; codes that are not
// here (0x05, 0x06, 0x0B, 0x0C, 0x11, 0x12 and above 0x16) have no host key.
constexpr KeyMapping keyMap[] = {
    {0x01, Key::SideKey1, "side key 1"},
    {0x02, Key::Digit3, "3"},
    {0x03, Key::Digit2, "2"},
    {0x04, Key::Digit1, "1"},
    {0x07, Key::SideKey2, "side key 2"},
    {0x08, Key::Digit6, "6"},
    {0x09, Key::Digit5, "5"},
    {0x0A, Key::Digit4, "4"},
    {0x0D, Key::SideKey3, "side key 3"},
    {0x0E, Key::Digit9, "9"},
    {0x0F, Key::Digit8, "8"},
    {0x10, Key::Digit7, "7"},
    {0x13, Key::SideKey4, "side key 4"},
    {0x14, Key::Hash, "#"},
    {0x15, Key::Digit0, "0"},
    {0x16, Key::Star, "*"},
};

}  // namespace

int HostKeyCode(uint8_t rawCode) {
    for (const KeyMapping& mapping : keyMap) {
        if (mapping.rawCode == rawCode) {
            return static_cast<int>(mapping.hostKey);
        }
    }
    return -1;
}

ButtonChange DecodeButtons(uint8_t prevButtons, uint8_t buttons) {
    ButtonChange change;
    if (buttons == prevButtons) {
        return change;
    }
    change.changed = true;
    change.from = prevButtons;
    change.to = buttons;
    // The handset reports levels: a zero byte means the key held before went up.
    change.rawCode = buttons != 0 ? buttons : prevButtons;
    const int hostKey = HostKeyCode(change.rawCode);
    change.mapped = hostKey >= 0;
    change.hostKey = change.mapped ? hostKey : 0;
    change.state = buttons != 0 ? handset::kKeyDown : handset::kKeyUp;
    return change;
}

HookChange DecodeHook(uint8_t prevHook, uint8_t hook) {
    HookChange change;
    if (hook == prevHook) {
        return change;
    }
    change.changed = true;
    change.hook = hook;
    change.state = hook != 0 ? handset::kHookLifted : handset::kHookReplaced;
    return change;
}
