// The system's text for an errno value, safe on any thread (strerror shares one buffer
// between threads).
#pragma once

#include <cstring>
#include <string>

inline std::string ErrorText(int error) {
    char buffer[128] = {};
    // The GNU form returns the text, in buffer or in a table of its own.
    return strerror_r(error, buffer, sizeof(buffer));
}
