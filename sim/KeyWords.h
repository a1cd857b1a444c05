// The words a person types for the handset's key byte and hook byte, in the stand-in
// host's scripts and the driver tool (`key 5`, `key #`, `input handset '#' lifted`), and
// the key table their help lists, all read from the worker's keyMap. Raw codes still
// work as numbers; the single digits are the digit keys' names, so a raw code below 10 is
// written in hex (`0x05`). Header only: the driver tool has no other part of the host.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "worker/HandsetProtocol.h"
#include "worker/Keypad.h"

// What the key words are, for a message that refuses one.
inline constexpr char kKeyWords[] = "a key (0-9 * # side1-side4), none, or a raw code 0x00 to 0xFF";
inline constexpr char kHookWords[] = "on-hook, lifted, or a byte 0 to 255";

namespace keywords {

// A byte written in decimal or in hex after 0x, nothing else.
inline bool ReadByte(const std::string& word, uint8_t& value) {
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const size_t first = hex ? 2 : 0;
    if (word.size() <= first || word.size() - first > 4) {
        return false;
    }
    unsigned number = 0;
    for (size_t i = first; i < word.size(); ++i) {
        const char c = word[i];
        const int digit = c >= '0' && c <= '9'          ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1;
        if (digit < 0) {
            return false;
        }
        number = number * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    }
    if (number > 255) {
        return false;
    }
    value = static_cast<uint8_t>(number);
    return true;
}

}  // namespace keywords

// The key byte a word names: a key's word in keyMap, none (no key held: 0), or a raw
// code. False for any other word.
inline bool ReadKeyWord(const std::string& word, uint8_t& raw) {
    for (const KeyMapping& key : keyMap) {
        if (word == key.word) {
            raw = key.rawCode;
            return true;
        }
    }
    if (word == "none") {
        raw = 0;
        return true;
    }
    return keywords::ReadByte(word, raw);
}

// The hook byte a word names: on-hook (0), lifted (1), or the byte as a number.
inline bool ReadHookWord(const std::string& word, uint8_t& hook) {
    if (word == "on-hook" || word == "lifted") {
        hook = word == "lifted" ? 1 : 0;
        return true;
    }
    return keywords::ReadByte(word, hook);
}

// The word for a key byte, as ReadKeyWord reads it back.
inline std::string KeyWordOf(uint8_t raw) {
    if (raw == 0) {
        return "none";
    }
    for (const KeyMapping& key : keyMap) {
        if (raw == key.rawCode) {
            return key.word;
        }
    }
    char hex[8];
    std::snprintf(hex, sizeof(hex), "0x%02X", raw);
    return hex;
}

inline std::string HookWordOf(uint8_t hook) {
    return hook == 0 ? "on-hook" : hook == 1 ? "lifted" : std::to_string(hook);
}

// The key table in lines of at most width columns, in the keypad's order: each key as
// WORD=RAW/HOST (the raw code in the key byte, the host key code of its events), then
// what extra(hostKey) adds to it (such as the live view's keyboard key).
template <typename Extra>
std::vector<std::string> KeyTableLines(size_t width, const std::string& indent, Extra extra) {
    static const handset::HostKeyCode order[] = {
        handset::HostKeyCode::Digit1,   handset::HostKeyCode::Digit2,
        handset::HostKeyCode::Digit3,   handset::HostKeyCode::Digit4,
        handset::HostKeyCode::Digit5,   handset::HostKeyCode::Digit6,
        handset::HostKeyCode::Digit7,   handset::HostKeyCode::Digit8,
        handset::HostKeyCode::Digit9,   handset::HostKeyCode::Star,
        handset::HostKeyCode::Digit0,   handset::HostKeyCode::Hash,
        handset::HostKeyCode::SideKey1, handset::HostKeyCode::SideKey2,
        handset::HostKeyCode::SideKey3, handset::HostKeyCode::SideKey4,
    };
    std::vector<std::string> entries;
    for (const handset::HostKeyCode hostKey : order) {
        for (const KeyMapping& key : keyMap) {
            if (key.hostKey == hostKey) {
                char entry[32];
                std::snprintf(entry, sizeof(entry), "%s=0x%02X/%d", key.word, key.rawCode,
                              static_cast<int>(hostKey));
                entries.push_back(entry + std::string(extra(hostKey)));
            }
        }
    }
    char hook[64];
    std::snprintf(hook, sizeof(hook), "hook/%d: on-hook=0 lifted=1; none=0x00",
                  static_cast<int>(handset::HostKeyCode::Hook));
    entries.emplace_back(hook);
    std::vector<std::string> lines;
    std::string line = indent;
    for (const std::string& entry : entries) {
        if (line.size() > indent.size() && line.size() + 1 + entry.size() > width) {
            lines.push_back(line);
            line = indent;
        }
        line += (line.size() > indent.size() ? " " : "") + entry;
    }
    lines.push_back(line);
    return lines;
}
