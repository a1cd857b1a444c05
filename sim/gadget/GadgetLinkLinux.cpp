/*
 * Carries lines of text to a gadget on the loopback interface through one POSIX TCP socket, kept
 * in handle. Connect has to succeed before Send and ReceiveMore can work on it. ReceiveMore only
 * appends raw bytes to pending, so a single call may bring part of a line or several.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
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
        // The message takes errno before close below, which may overwrite it.
        error = "no USB gadget serves on port " + std::to_string(port) + " (" + ErrorText(errno) +
                "); start vk71-gadget serve first";
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    handle = fd;
    return true;
}

bool GadgetLink::Send(const std::string& line) {
    const std::string text = line + "\n";
    size_t sent = 0;
    while (sent < text.size()) {
        // send may take only part of the text, so sent moves on and the rest follows. Without
        // MSG_NOSIGNAL a peer that has closed would raise SIGPIPE, which by default ends the
        // process.
        const ssize_t n =
            send(static_cast<int>(handle), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool GadgetLink::ReceiveMore() {
    char buffer[1024];
    for (;;) {
        if (shut) {
            return false;
        }
        pollfd readable = {static_cast<int>(handle), POLLIN, 0};
        // Poll returns 0 after 100 ms without data, and the loop looks at shut again. Data, a
        // hang-up or an error leaves the loop, and recv tells them apart.
        if (poll(&readable, 1, 100) != 0) {
            break;
        }
    }
    const ssize_t got = recv(static_cast<int>(handle), buffer, sizeof(buffer), 0);
    if (got <= 0) {
        return false;
    }
    pending.append(buffer, static_cast<size_t>(got));
    return true;
}

void GadgetLink::Shutdown() {
    shut = true;
    if (handle >= 0) {
        // Wakes a recv blocked on the socket; the descriptor stays open until the destructor
        // closes it.
        shutdown(static_cast<int>(handle), SHUT_RDWR);
    }
}
