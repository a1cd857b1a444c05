// The system's time, with the worker's ticks counted: a recorded session says how many
// ticks passed between two commands, for its replay in virtual time.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/Clock.h"

class TickCountingClock final : public Clock {
  public:
    explicit TickCountingClock(Clock& inner) : inner(inner) {}

    void Sleep(uint32_t ms) override { inner.Sleep(ms); }
    void TickSleep(uint32_t ms) override {
        ticks.fetch_add(1);
        inner.TickSleep(ms);
    }
    bool LocalTime(std::tm& out) override { return inner.LocalTime(out); }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                 bool (*ready)(void*), void* context) override {
        return inner.WaitFor(lock, cv, ms, ready, context);
    }

    // The ticks ended so far.
    uint64_t Ticks() const { return ticks.load(); }

  private:
    Clock& inner;
    std::atomic<uint64_t> ticks{0};
};
