/*
 * Backs GadgetLink with a BSD TCP socket on loopback. Connect must succeed before the shared loops
 * send or receive, since they use the descriptor it leaves in handle; the destructor closes it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ErrorText.h"
#include "GadgetLink.h"

GadgetLink::~GadgetLink() {
    if (handle >= 0) {
        close(static_cast<int>(handle));
    }
}

bool GadgetLink::Connect(int port, std::string& error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // The text is built before close, which could overwrite errno.
        error = "no USB gadget serves on port " + std::to_string(port) + " (" + ErrorText(errno) +
                "); start vk71-gadget serve first";
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    // Each command goes at once, not after the acknowledgement of the one before.
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    handle = fd;
    return true;
}

long GadgetLink::SendSome(const char* data, size_t size) {
    // Without MSG_NOSIGNAL, writing to a connection the gadget has closed would raise SIGPIPE,
    // which by default ends the process; with it the call returns -1 and Send gives false.
    return static_cast<long>(send(static_cast<int>(handle), data, size, MSG_NOSIGNAL));
}

long GadgetLink::ReceiveSome(char* buffer, size_t size) {
    return static_cast<long>(recv(static_cast<int>(handle), buffer, size, 0));
}

bool GadgetLink::Readable(int timeoutMs) {
    pollfd readable = {static_cast<int>(handle), POLLIN, 0};
    // Only a time-out gives 0; poll's -1 ends the wait too.
    return poll(&readable, 1, timeoutMs) != 0;
}

void GadgetLink::Shutdown() {
    shut = true;
    if (handle >= 0) {
        // The descriptor stays open until the destructor, so a Receive still running on another
        // thread cannot meet a reused number.
        shutdown(static_cast<int>(handle), SHUT_RDWR);
    }
}
