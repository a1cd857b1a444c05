/*
 * Sleeps and reads local time through POSIX calls.
 */
#include <cerrno>
#include <ctime>

#include "core/PlatformTime.h"

void SleepMilliseconds(uint32_t ms) {
    timespec rest{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep stores the time left back into rest, so a signal resumes the pause instead of
    // restarting it.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

bool CurrentLocalTime(std::tm& out) {
    const time_t now = std::time(nullptr);
    return now != static_cast<time_t>(-1) && localtime_r(&now, &out) != nullptr;
}
