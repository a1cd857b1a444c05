/*
 * Compares an earlier key or hook byte with a new one and yields at most one event. Nothing is
 * stored here, so the caller must keep the earlier bytes. The reopened variants filter first, then
 * reuse the plain decoders.
 */
#include "worker/Keypad.h"

#include "worker/HandsetProtocol.h"

std::optional<handset::HostKeyCode> HostKeyOf(uint8_t raw) {
    for (const KeyMapping& mapping : keyMap) {
        if (mapping.rawCode == raw) {
            return mapping.hostKey;
        }
    }
    return std::nullopt;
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
    // An unlisted code such as 0x05 still counts as a change, with mapped false and hostKey 0.
    const std::optional<handset::HostKeyCode> hostKey = HostKeyOf(change.rawCode);
    change.mapped = hostKey.has_value();
    change.hostKey = change.mapped ? static_cast<int>(*hostKey) : 0;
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

HookChange DecodeReopenedHook(uint8_t knownHook, uint8_t hook) {
    // Only zero against non-zero matters: 1 to 2 is no change, 0 to 2 is.
    if ((hook != 0) == (knownHook != 0)) {
        return HookChange{};
    }
    return DecodeHook(knownHook, hook);
}

ButtonChange DecodeReopenedButtons(uint8_t knownKey, uint8_t buttons) {
    if (knownKey == 0 || knownKey == buttons) {
        return ButtonChange{};
    }
    // Passing 0 forces a release: known 0x02 with 0x03 now held gives 0x02 up, and to is 0, not
    // 0x03.
    return DecodeButtons(knownKey, 0);
}
