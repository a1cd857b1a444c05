// The worker's clock, counted: how often the worker wakes up, and why.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/Clock.h"

// The system's clock, with every call counted: each sleep and each wait ends in a
// wake-up of the worker thread.
class WakeUpCountingClock final : public Clock {
  public:
    explicit WakeUpCountingClock(Clock& inner) : inner(inner) {}

    void Sleep(uint32_t ms) override;
    void TickSleep(uint32_t ms) override;
    bool LocalTime(std::tm& out) override;
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                 bool (*ready)(void*), void* context) override;

    struct Counts {
        uint64_t ticks = 0;     // tick-ending sleeps
        uint64_t pauses = 0;    // sleeps inside a tick (around a ring report)
        uint64_t waits = 0;     // read waits
        uint64_t calendar = 0;  // local time reads
        uint64_t WakeUps() const { return ticks + pauses + waits; }
    };
    Counts Read() const;

  private:
    Clock& inner;
    std::atomic<uint64_t> ticks{0};
    std::atomic<uint64_t> pauses{0};
    std::atomic<uint64_t> waits{0};
    std::atomic<uint64_t> calendar{0};
};
