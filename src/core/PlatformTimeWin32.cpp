/*
 * Sleeps and reads local time through Win32 and its C runtime.
 */
#include <windows.h>

#include <ctime>

#include "core/PlatformTime.h"

void SleepMilliseconds(uint32_t ms) {
    Sleep(ms);
}

bool CurrentLocalTime(std::tm& out) {
    const time_t now = std::time(nullptr);
    // This localtime_s takes the result first and returns 0 on success.
    return now != static_cast<time_t>(-1) && localtime_s(&out, &now) == 0;
}
