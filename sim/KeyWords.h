// The words a person types for the handset's key byte and hook byte, in the stand-in
// host's scripts and the driver tool (`key 5`, `key #`, `input handset '#' lifted`), and
// the key table their help lists. The words are this file's; which raw code and host
// key code each key has comes from the worker's keyMap. Raw codes still
// work as numbers; the single digits are the digit keys' names, so a raw code below 10 is
// written in hex (`0x05`). Header only: the driver tool has no other part of the host.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "worker/HandsetProtocol.h"
#include "worker/Keypad.h"

// What the key words are, for a message that refuses one.
inline constexpr char kKeyWords[] = "a key (0-9 * # side1-side4), none, or a raw code 0x00 to 0xFF";
inline constexpr char kHookWords[] = "on-hook, lifted, or a byte 0 to 255";

// The word for each of the handset's keys, by the host key code its events carry, in
// the keypad's order, which the key table follows.
struct KeyWord {
    handset::HostKeyCode hostKey;
    const char* word;
};

inline constexpr KeyWord kKeyWordTable[] = {
    {handset::HostKeyCode::Digit1, "1"},       {handset::HostKeyCode::Digit2, "2"},
    {handset::HostKeyCode::Digit3, "3"},       {handset::HostKeyCode::Digit4, "4"},
    {handset::HostKeyCode::Digit5, "5"},       {handset::HostKeyCode::Digit6, "6"},
    {handset::HostKeyCode::Digit7, "7"},       {handset::HostKeyCode::Digit8, "8"},
    {handset::HostKeyCode::Digit9, "9"},       {handset::HostKeyCode::Star, "*"},
    {handset::HostKeyCode::Digit0, "0"},       {handset::HostKeyCode::Hash, "#"},
    {handset::HostKeyCode::SideKey1, "side1"}, {handset::HostKeyCode::SideKey2, "side2"},
    {handset::HostKeyCode::SideKey3, "side3"}, {handset::HostKeyCode::SideKey4, "side4"},
};

namespace keywords {

// Every key of keyMap has a word here, and every word a key there.
constexpr bool EveryKeyHasOneWord() {
    size_t words = 0;
    for (const KeyMapping& key : keyMap) {
        for (const KeyWord& word : kKeyWordTable) {
            words += word.hostKey == key.hostKey ? 1 : 0;
        }
    }
    return words == std::size(keyMap) && std::size(kKeyWordTable) == std::size(keyMap);
}
static_assert(EveryKeyHasOneWord(), "a key of keyMap without its one word, or a word too many");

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

// The key byte a word names: a key's word, none (no key held: 0), or a raw
// code. False for any other word.
inline bool ReadKeyWord(const std::string& word, uint8_t& raw) {
    for (const KeyWord& key : kKeyWordTable) {
        if (word == key.word) {
            raw = RawCodeOf(key.hostKey);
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
    for (const KeyWord& key : kKeyWordTable) {
        if (raw == RawCodeOf(key.hostKey)) {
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
    std::vector<std::string> entries;
    for (const KeyWord& key : kKeyWordTable) {
        char entry[32];
        std::snprintf(entry, sizeof(entry), "%s=0x%02X/%d", key.word, RawCodeOf(key.hostKey),
                      static_cast<int>(key.hostKey));
        entries.push_back(entry + std::string(extra(key.hostKey)));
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
