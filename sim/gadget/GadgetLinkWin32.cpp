/*
 * Backs GadgetLink with a Winsock TCP socket on loopback. A successful Connect holds one
 * WSAStartup along with the socket, and the destructor gives both back; a failed one undoes its
 * own and leaves handle as it was.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "GadgetLink.h"

GadgetLink::~GadgetLink() {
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
        // The error code is read before closesocket and WSACleanup below, which may replace it.
        error = "no USB gadget serves on port " + std::to_string(port) + " (Winsock error " +
                std::to_string(WSAGetLastError()) + "); start vk71-gadget serve first";
        if (s != INVALID_SOCKET) {
            closesocket(s);
        }
        WSACleanup();
        return false;
    }
    // Each command goes at once, not after the acknowledgement of the one before.
    const BOOL yes = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof(yes));
    handle = static_cast<intptr_t>(s);
    return true;
}

long GadgetLink::SendSome(const char* data, size_t size) {
    return send(static_cast<SOCKET>(handle), data, static_cast<int>(size), 0);
}

long GadgetLink::ReceiveSome(char* buffer, size_t size) {
    return recv(static_cast<SOCKET>(handle), buffer, static_cast<int>(size), 0);
}

bool GadgetLink::Readable(int timeoutMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(handle), &readable);
    // Whole seconds, then the rest in microseconds: 100 ms becomes {0, 100000}.
    timeval wait = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Winsock ignores the first argument. SOCKET_ERROR is nonzero too, so a failed select also
    // ends the wait.
    return select(0, &readable, nullptr, nullptr, &wait) != 0;
}

void GadgetLink::Shutdown() {
    // Set before the shutdown: ReceiveMore tests it between its 100 ms looks, so a waiting reader
    // stops even if the socket call wakes nothing.
    shut = true;
    if (handle != -1) {
        shutdown(static_cast<SOCKET>(handle), SD_BOTH);
    }
}
