/*
 * Turns report bytes into a line of hex text and hex text back into bytes.
 */
#include "GadgetProtocol.h"

#include <cstdio>

namespace gadget {

std::string ReportLine(const uint8_t* bytes, int length) {
    std::string line = "report ";
    // Two digits and the terminator snprintf writes.
    char hex[3];
    for (int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof(hex), "%02X", bytes[i]);
        line += hex;
    }
    return line;
}

namespace {

int Nibble(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

// Empty text succeeds with no bytes. After a bad digit, bytes keeps the pairs before it, so use it
// only on true.
bool ParseHex(const std::string& hex, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (hex.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = Nibble(hex[i]);
        const int low = Nibble(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // "1A" gives 1 << 4 | 10, which is 26.
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

}  // namespace gadget
