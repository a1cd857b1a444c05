/*
 * Follows the handset's link through the plug-in's log lines: a failed write or read marks it
 * closed, each failed opening moves the next try on, and a connected line ends the outage. OnLog
 * alone changes this state; Status reads it for the countdown. The time of the next try is an
 * estimate from the schedule's constants, counted from the last line seen.
 */
#include "HandsetHealth.h"

#include <cstdio>

#include "worker/Schedule.h"

namespace {

// While the handset is closed, the worker sleeps one tick sleep per tick and tries to
// open it every kOpenEveryTicks ticks.
constexpr int64_t kRetryMs =
    static_cast<int64_t>(schedule::kOpenEveryTicks) * static_cast<int64_t>(schedule::kTickSleepMs);

// A line shorter than the prefix simply compares unequal.
bool StartsWith(const std::string& line, const char* prefix) {
    return line.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

std::string HandsetHealth::TimeOfDay(int64_t ms) {
    // Wraps at midnight, which a next try may cross: 86398000 ms plus 5000 is 86403 s, shown as
    // 00:00:03.
    const int64_t seconds = (ms / 1000) % 86400;
    char text[16];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return text;
}

std::string HandsetHealth::OnLog(const std::string& line, int64_t nowMs) {
    // The worker closes the handset after a failed write or read.
    if (StartsWith(line, "VK-71: error updating, ") || line == "VK-71: error reading report") {
        const std::string why = line.substr(std::string("VK-71: ").size());
        closed = true;
        // Only a write error can count as a stall: the read error is matched as a whole line,
        // without this word.
        stalled = line.find("Timeout") != std::string::npos;
        sinceMs = nowMs;
        nextTryMs = nowMs + kRetryMs;
        tries = 0;
        return std::string("handset ") + (stalled ? "stopped answering" : "failed") + " at " +
               TimeOfDay(nowMs) + " (" + why + "): the plug-in closed it; next try about " +
               TimeOfDay(nextTryMs);
    }
    // Failed openings before any outage, such as with no handset at the start, are passed over.
    if (closed && StartsWith(line, "Error opening VK-71: ")) {
        ++tries;
        nextTryMs = nowMs + kRetryMs;
        return "handset still closed: try " + std::to_string(tries) + " failed; next about " +
               TimeOfDay(nextTryMs);
    }
    if (closed && line == "VK-71 connected") {
        closed = false;
        char after[32];
        std::snprintf(after, sizeof(after), "%.1f s", static_cast<double>(nowMs - sinceMs) / 1000);
        return "handset answered again at " + TimeOfDay(nowMs) + ", " + after + " after it " +
               (stalled ? "stopped" : "failed");
    }
    return std::string();
}

std::string HandsetHealth::Status(int64_t nowMs) const {
    if (!closed) {
        return std::string();
    }
    // Rounded up, so 4001 ms shows as 5 s, and 0 appears only once the try is due or overdue.
    const int64_t wait = nextTryMs > nowMs ? (nextTryMs - nowMs + 999) / 1000 : 0;
    return std::string(stalled ? "STOPPED ANSWERING " : "FAILED ") + TimeOfDay(sinceMs) +
           ", closed, next try in " + std::to_string(wait) + " s";
}
