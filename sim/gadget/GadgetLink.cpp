/*
 * Cuts the pending bytes into lines; what follows a newline stays in pending for the next Receive.
 */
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
