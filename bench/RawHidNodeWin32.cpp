#include <windows.h>

#include "bench/RawHidNode.h"

struct RawHidNode::Opened {
    HANDLE file;
};

RawHidNode::RawHidNode() = default;

RawHidNode::~RawHidNode() {
    if (opened) {
        CloseHandle(opened->file);
    }
}

bool RawHidNode::Open(uint16_t vendorId, uint16_t productId, std::string& error) {
    const std::string node = FindHidrawNode("Z:\\", vendorId, productId);
    if (node.empty()) {
        error = "no hidraw node for the handset";
        return false;
    }
    std::string path = "Z:" + node;
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open " + path + ": error " + std::to_string(GetLastError());
        return false;
    }
    opened = std::make_unique<Opened>(Opened{file});
    return true;
}

bool RawHidNode::Read(uint8_t* buffer, size_t size) {
    DWORD got = 0;
    return ReadFile(opened->file, buffer, static_cast<DWORD>(size), &got, nullptr) != 0 && got > 0;
}
