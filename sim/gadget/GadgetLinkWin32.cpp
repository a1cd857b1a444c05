/*
 * Does over Winsock what a POSIX socket link does: lines go out over loopback TCP, and received
 * bytes gather in pending. A successful Connect leaves Winsock started along with the open socket,
 * and the destructor undoes both; a failed Connect undoes its own part before it returns.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "GadgetLink.h"

GadgetLink::~GadgetLink() {
    // SOCKET is unsigned and INVALID_SOCKET becomes -1 as an intptr_t, so the test is for exactly
    // -1, not for a negative value.
    if (handle != -1) {
        closesocket(static_cast<SOCKET>(handle));
        WSACleanup();
    }
}

bool GadgetLink::Connect(int port, std::string& error) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        error = "Winsock did not start";
        return false;
    }
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET ||
        connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // WSAGetLastError is read before closesocket and WSACleanup, which could replace the code
        // or make it unavailable.
        error = "no USB gadget serves on port " + std::to_string(port) + " (Winsock error " +
                std::to_string(WSAGetLastError()) + "); start vk71-gadget serve first";
        if (s != INVALID_SOCKET) {
            closesocket(s);
        }
        WSACleanup();
        return false;
    }
    handle = static_cast<intptr_t>(s);
    return true;
}

bool GadgetLink::Send(const std::string& line) {
    const std::string text = line + "\n";
    size_t sent = 0;
    while (sent < text.size()) {
        const int n = send(static_cast<SOCKET>(handle), text.data() + sent,
                           static_cast<int>(text.size() - sent), 0);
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
        // select overwrites the set with its result, so it is filled anew on each pass.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(static_cast<SOCKET>(handle), &readable);
        timeval wait = {0, 100000};
        // Winsock ignores the first argument. The wait is 0 s and 100000 µs, so shut is looked at
        // about every 100 ms; SOCKET_ERROR is not 0 either and goes on to recv, which reports the
        // failure.
        if (select(0, &readable, nullptr, nullptr, &wait) != 0) {
            break;
        }
    }
    const int got = recv(static_cast<SOCKET>(handle), buffer, sizeof(buffer), 0);
    if (got <= 0) {
        return false;
    }
    pending.append(buffer, static_cast<size_t>(got));
    return true;
}

void GadgetLink::Shutdown() {
    shut = true;
    if (handle != -1) {
        shutdown(static_cast<SOCKET>(handle), SD_BOTH);
    }
}
