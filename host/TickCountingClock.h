// The system's time, with the worker's ticks counted: a recorded session says how many
// ticks passed between two commands, for its replay in virtual time.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/Clock.h"

class TickCountingClock final : public Clock {
  public:
    explicit TickCountingClock(Clock& inner) : inner(inner) {}

    bool Sleep(uint32_t ms) override { return inner.Sleep(ms); }
    bool SleepTicks(uint32_t n, uint32_t tickMs) override {
        ticks.fetch_add(n);
        return inner.SleepTicks(n, tickMs);
    }
    void TickEnded(uint32_t n) override {
        ticks.fetch_add(n);
        inner.TickEnded(n);
    }
    void Wake() override { inner.Wake(); }
    void ClearWake() override { inner.ClearWake(); }
    bool Woken() override { return inner.Woken(); }
    void* WakeHandle() override { return inner.WakeHandle(); }
    uint32_t TicksPerWait() override { return inner.TicksPerWait(); }
    bool LocalTime(std::tm& out) override { return inner.LocalTime(out); }
    uint64_t Milliseconds() override { return inner.Milliseconds(); }

    // The ticks ended so far.
    uint64_t Ticks() const { return ticks.load(); }

  private:
    Clock& inner;
    std::atomic<uint64_t> ticks{0};
};
