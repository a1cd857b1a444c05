/*
 * Converts device strings between UTF-16 units, 8-bit text and wchar_t.
 */
#include "hid/DeviceString.h"

std::string NarrowDeviceString(const uint16_t* units, size_t capacity) {
    std::string text;
    for (size_t i = 0; i < capacity && units[i] != 0; ++i) {
        text.push_back(units[i] < 256 ? static_cast<char>(units[i]) : '?');
    }
    return text;
}

void WideToDeviceUnits(const wchar_t* wide, uint16_t (&units)[kDeviceStringUnits]) {
    size_t out = 0;
    for (size_t i = 0; wide[i] != 0; ++i) {
        // NOLINTNEXTLINE(bugprone-signed-char-misuse): a wchar_t, a code point or UTF-16 unit.
        const uint32_t c = static_cast<uint32_t>(wide[i]);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // Both halves and the terminator must fit: at out = 254 a pair would fill 254 and 255
            // and leave no room for the zero.
            if (out + 2 >= kDeviceStringUnits) {
                break;
            }
            // U+1F600 gives v = 0xF600, hence the pair 0xD83D, 0xDE00.
            const uint32_t v = c - 0x10000;
            units[out++] = static_cast<uint16_t>(0xD800 + (v >> 10));
            units[out++] = static_cast<uint16_t>(0xDC00 + (v & 0x3FF));
        } else {
            if (out + 1 >= kDeviceStringUnits) {
                break;
            }
            // Values above 0x10FFFF have no UTF-16 form and become the replacement character.
            units[out++] = static_cast<uint16_t>(c > 0xFFFF ? 0xFFFD : c);
        }
    }
    units[out] = 0;
}
