#include "support/BusyCall.h"

#include "worker/Keypad.h"

namespace {

// The keys of the call: a digit, and a code the key matrix sends that no key of keyMap
// carries, which the worker logs and does not pass on.
constexpr uint8_t kDigitKey = RawCodeOf(handset::HostKeyCode::Digit3);
constexpr uint8_t kUnmappedKey = 0x05;
static_assert(
    [] {
        for (const KeyMapping& mapping : keyMap) {
            if (mapping.rawCode == kUnmappedKey) {
                return false;
            }
        }
        return true;
    }(),
    "the unmapped key is in keyMap");
// The hook byte is 0 while the handset rests on the hook; any other value is lifted.
constexpr uint8_t kHookLifted = 1;

}  // namespace

void PlayBusyCall(int tick, PhoneState& phone, VirtualHidBus& bus) {
    switch (tick % 200) {
        case 10:
            phone.SetCall(1, "+44 20 7946 0000 and more");
            break;
        case 100:
            phone.SetCall(0, "");
            break;
        default:
            break;
    }
    switch (tick % 100) {
        case 20:
            phone.SetRing(1);
            break;
        case 60:
            phone.SetRing(0);
            break;
        default:
            break;
    }
    switch (tick % 20) {
        case 5:
            bus.SendInput(kDigitKey, kHookLifted);
            break;
        case 7:
            bus.SendInput(0, 0);
            break;
        case 9:
            bus.SendInput(kUnmappedKey, 0);
            break;
        case 11:
            bus.SendInput(0, 0);
            break;
        default:
            break;
    }
}
