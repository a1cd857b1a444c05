#include "HandsetHealth.h"

#include <cstdio>

#include "worker/Schedule.h"

namespace {

// The worker tries to open a closed handset on every kOpenEveryTicks-th tick counted
// from Connect, and a closed handset's tick is its sleep: the next try after a failed
// one comes one such interval later, and the first after a closing within one, as the
// closing falls anywhere between two tries.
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
        stalled = line.find("Timeout") != std::string::npos;
        sinceMs = nowMs;
        nextTryMs = nowMs + kRetryMs;
        nextTryKnown = false;
        tries = 0;
        return std::string("handset ") + (stalled ? "stopped answering" : "failed") + " at " +
               TimeOfDay(nowMs) + " (" + why + "): the plug-in closed it; next try by about " +
               TimeOfDay(nextTryMs);
    }
    if (closed && StartsWith(line, "Error opening VK-71: ")) {
        ++tries;
        nextTryMs = nowMs + kRetryMs;
        nextTryKnown = true;
        return "handset still closed: try " + std::to_string(tries) + " failed; next about " +
               TimeOfDay(nextTryMs);
    }
    // An opening is no answer: a handset that still holds what it is sent stops again,
    // and says so in a line of its own.
    if (closed && line == "VK-71 connected") {
        closed = false;
        char after[32];
        std::snprintf(after, sizeof(after), "%.1f s", static_cast<double>(nowMs - sinceMs) / 1000);
        return "handset opened again at " + TimeOfDay(nowMs) + ", " + after +
               " after it was closed";
    }
    return std::string();
}

std::string HandsetHealth::Status(int64_t nowMs) const {
    if (!closed) {
        return std::string();
    }
    const int64_t wait = nextTryMs > nowMs ? (nextTryMs - nowMs + 999) / 1000 : 0;
    const std::string next = wait == 0      ? "due now"
                             : nextTryKnown ? "in " + std::to_string(wait) + " s"
                                            : "within " + std::to_string(wait) + " s";
    return std::string(stalled ? "STOPPED ANSWERING " : "FAILED ") + TimeOfDay(sinceMs) +
           ", closed, next try " + next;
}
