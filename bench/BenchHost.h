// The softphone's side of a measurement: when each key event and each log line that
// marks the worker's progress arrived. Its callbacks never allocate, so that they add
// nothing to the allocations counted in the plug-in.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/HostInterface.h"

class BenchHost {
  public:
    using Time = std::chrono::steady_clock::time_point;

    struct KeyEvent {
        int code = 0;
        int state = 0;
        Time at;
    };

    // The log lines a measurement waits for.
    enum class Line {
        Running,     // "Running VK-71 comm thread": a worker has started
        Connected,   // "VK-71 connected": an open attempt succeeded
        OpenFailed,  // "Error opening VK-71: ...": an open attempt failed
        Count
    };

    static int PHONE_API OnLog(void* cookie, const char* text);
    static int PHONE_API OnKey(void* cookie, int keyCode, int state);

    size_t KeyCount() const;
    // Waits until key event number index (from 0) has arrived.
    bool WaitForKey(size_t index, KeyEvent& event, std::chrono::milliseconds limit);

    size_t LineCount(Line line) const;
    // Waits until the line has arrived count times; at: when it arrived the last of them.
    bool WaitForLine(Line line, size_t count, Time& at, std::chrono::milliseconds limit);
    // Waits until open attempts (either outcome) have ended count times.
    bool WaitForAttempts(size_t count, Time& at, std::chrono::milliseconds limit);

  private:
    static constexpr size_t kKept = 4096;

    size_t AttemptCount() const;

    mutable std::mutex lock;
    std::condition_variable arrived;
    std::array<KeyEvent, kKept> keys{};
    size_t keyCount = 0;
    std::array<size_t, static_cast<size_t>(Line::Count)> lineCounts{};
    std::array<Time, static_cast<size_t>(Line::Count)> lastLine{};
    Time lastAttempt;
};
