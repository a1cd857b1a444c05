#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ErrorText.h"
#include "bench/RawHidNode.h"

struct RawHidNode::Opened {
    int fd;
};

RawHidNode::RawHidNode() = default;

RawHidNode::~RawHidNode() {
    if (opened) {
        close(opened->fd);
    }
}

bool RawHidNode::Open(uint16_t vendorId, uint16_t productId, std::string& error) {
    const std::string node = FindHidrawNode("/", vendorId, productId);
    if (node.empty()) {
        error = "no hidraw node for the handset";
        return false;
    }
    const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + node + ": " + ErrorText(errno);
        return false;
    }
    opened = std::make_unique<Opened>(Opened{fd});
    return true;
}

bool RawHidNode::Read(uint8_t* buffer, size_t size) {
    ssize_t got = 0;
    do {
        got = read(opened->fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got > 0;
}
