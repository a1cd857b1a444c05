#include "worker/Keypad.h"

#include "plugin/HostCallbacks.h"
#include "plugin/Log.h"

namespace {

struct KeyMapping {
    uint8_t rawCode;
    int hostKey;
};

// Raw key codes of the handset and the host's codes for them; codes that are missing
// have no host key.
constexpr KeyMapping keyMap[] = {
    {0x01, 14}, {0x02, 3}, {0x03, 2}, {0x04, 1}, {0x07, 13}, {0x08, 6},  {0x09, 5}, {0x0A, 4},
    {0x0D, 15}, {0x0E, 9}, {0x0F, 8}, {0x10, 7}, {0x13, 16}, {0x14, 11}, {0x15, 0}, {0x16, 10},
};

}  // namespace

int HostKeyCode(uint8_t rawCode) {
    for (const KeyMapping& mapping : keyMap) {
        if (mapping.rawCode == rawCode) {
            return mapping.hostKey;
        }
    }
    return -1;
}

void UpdateButtons(uint8_t& prevButtons, uint8_t buttons) {
    if (buttons == prevButtons) {
        return;
    }
    CLog::Instance().Print("Update buttons %02X -> %02X", prevButtons, buttons);
    // The handset reports levels: a zero byte means the key held before went up.
    const uint8_t rawCode = buttons != 0 ? buttons : prevButtons;
    const int hostKey = HostKeyCode(rawCode);
    if (hostKey >= 0) {
        HostKey(hostKey, buttons != 0 ? 1 : 0);
    } else {
        CLog::Instance().Print("Unhandled raw key code 0x%02X", rawCode);
    }
    prevButtons = buttons;
}

void UpdateHook(uint8_t& prevHook, uint8_t hook) {
    if (hook == prevHook) {
        return;
    }
    CLog::Instance().Print("Update hook %02X", hook);
    // Lifted (non-zero) is state 0, replaced is state 1.
    HostKey(kHookKey, hook != 0 ? 0 : 1);
    prevHook = hook;
}
