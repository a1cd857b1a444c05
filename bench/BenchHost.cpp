/*
 * Timestamps log lines and key events as they arrive and lets a measuring thread block until
 * enough have come. The static callbacks reach their host through the cookie, update its state
 * under the mutex and then notify. Waiters test running totals that never go down, so an event
 * that came before the wait still counts.
 */
#include "bench/BenchHost.h"

#include <cstring>

namespace {

struct LinePrefix {
    BenchHost::Line line;
    const char* prefix;
};

constexpr LinePrefix kLines[] = {
    {BenchHost::Line::Running, "Running VK-71 comm thread"},
    {BenchHost::Line::Connected, "VK-71 connected"},
    {BenchHost::Line::OpenFailed, "Error opening VK-71"},
};

}  // namespace

int PHONE_API BenchHost::OnLog(void* cookie, const char* text) {
    // Taken before the mutex, so that waiting for it does not delay the timestamp.
    const Time now = std::chrono::steady_clock::now();
    auto* host = static_cast<BenchHost*>(cookie);
    for (const LinePrefix& known : kLines) {
        // Only the prefix is compared, as a failure line goes on with its details.
        if (std::strncmp(text, known.prefix, std::strlen(known.prefix)) == 0) {
            const size_t i = static_cast<size_t>(known.line);
            {
                std::lock_guard<std::mutex> guard(host->lock);
                ++host->lineCounts[i];
                host->lastLine[i] = now;
                // A worker's start is not the outcome of an open attempt.
                if (known.line != Line::Running) {
                    host->lastAttempt = now;
                }
            }
            host->arrived.notify_all();
            break;
        }
    }
    return 0;
}

int PHONE_API BenchHost::OnKey(void* cookie, int keyCode, int state) {
    const Time now = std::chrono::steady_clock::now();
    auto* host = static_cast<BenchHost*>(cookie);
    {
        std::lock_guard<std::mutex> guard(host->lock);
        // A ring: event 4096 overwrites slot 0.
        host->keys[host->keyCount % kKept] = KeyEvent{keyCode, state, now};
        ++host->keyCount;
    }
    host->arrived.notify_all();
    return 0;
}

size_t BenchHost::KeyCount() const {
    std::lock_guard<std::mutex> guard(lock);
    return keyCount;
}

bool BenchHost::WaitForKey(size_t index, KeyEvent& event, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock);
    if (!arrived.wait_for(guard, limit, [&] { return keyCount > index; })) {
        return false;
    }
    // Still event number index only while keyCount is at most index + kKept.
    event = keys[index % kKept];
    return true;
}

size_t BenchHost::LineCount(Line line) const {
    std::lock_guard<std::mutex> guard(lock);
    return lineCounts[static_cast<size_t>(line)];
}

bool BenchHost::WaitForLine(Line line, size_t count, Time& at, std::chrono::milliseconds limit) {
    const size_t i = static_cast<size_t>(line);
    std::unique_lock<std::mutex> guard(lock);
    if (!arrived.wait_for(guard, limit, [&] { return lineCounts[i] >= count; })) {
        return false;
    }
    // The latest arrival, later than number count if more have come.
    at = lastLine[i];
    return true;
}

size_t BenchHost::AttemptCount() const {
    // The caller holds the lock; taking it again here would deadlock WaitForAttempts.
    return lineCounts[static_cast<size_t>(Line::Connected)] +
           lineCounts[static_cast<size_t>(Line::OpenFailed)];
}

bool BenchHost::WaitForAttempts(size_t count, Time& at, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock);
    if (!arrived.wait_for(guard, limit, [&] { return AttemptCount() >= count; })) {
        return false;
    }
    at = lastAttempt;
    return true;
}
