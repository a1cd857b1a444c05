// The fuzzer's bytes, read front to back as a target's arguments: integers are
// little-endian, and past the end every byte reads as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : data(data), size(size) {}

    // Whether any byte is left.
    bool More() const { return at < size; }

    uint8_t U8() { return at < size ? data[at++] : 0; }

    uint32_t U32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= static_cast<uint32_t>(U8()) << (8 * i);
        }
        return value;
    }

    int32_t I32() { return static_cast<int32_t>(U32()); }

    // The next n bytes, those past the end as 0: always n of them.
    std::vector<uint8_t> Take(size_t n) {
        std::vector<uint8_t> taken;
        for (size_t i = 0; i < n; ++i) {
            taken.push_back(U8());
        }
        return taken;
    }

    // The next n bytes as text, or what is left when fewer are.
    std::string Text(size_t n) {
        n = n < size - at ? n : size - at;
        std::string text(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return text;
    }

  private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};
