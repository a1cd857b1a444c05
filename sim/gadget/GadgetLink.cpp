#include "GadgetLink.h"

bool GadgetLink::Receive(std::string& line) {
    size_t end;
    while ((end = pending.find('\n')) == std::string::npos) {
        if (!ReceiveMore()) {
            return false;
        }
    }
    line = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

bool GadgetLink::Send(const std::string& line) {
    const std::string text = line + "\n";
    size_t sent = 0;
    while (sent < text.size()) {
        const long n = SendSome(text.data() + sent, text.size() - sent);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool GadgetLink::ReceiveMore() {
    // Short looks rather than one wait on the socket, so that Shutdown is seen: under
    // Wine a shutdown does not wake a thread blocked in recv.
    constexpr int kLookMs = 100;
    do {
        if (shut) {
            return false;
        }
    } while (!Readable(kLookMs));
    char buffer[1024];
    const long got = ReceiveSome(buffer, sizeof(buffer));
    if (got <= 0) {
        return false;
    }
    pending.append(buffer, static_cast<size_t>(got));
    return true;
}
