#include "core/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/HostCallbacks.h"

void CLog::Print(const char* format, ...) {
    // The text, its "\n" and the terminator, and a byte to spare.
    char line[kMaxLineChars + 3];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(line, kMaxLineChars + 1, format, args);
    va_end(args);
    // A formatting failure leaves no usable text; the host still gets its line end.
    size_t length = written < 0 ? 0 : std::strlen(line);
    if (written < 0) {
        line[0] = '\0';
    }
    line[length] = '\n';
    line[length + 1] = '\0';
    HostLog(line);
}
