// The worker's clock, counted: how often the worker wakes up, and why.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/Clock.h"

// The system's clock, with every call counted: each sleep ends in a wake-up of the
// worker thread. The worker's waits on the virtual handset are the bus's to count.
class WakeUpCountingClock final : public Clock {
  public:
    explicit WakeUpCountingClock(Clock& inner) : inner(inner) {}

    bool Sleep(uint32_t ms) override;
    bool SleepTicks(uint32_t n, uint32_t tickMs) override;
    void TickEnded(uint32_t n) override;
    void Wake() override { inner.Wake(); }
    void ClearWake() override { inner.ClearWake(); }
    bool Woken() override { return inner.Woken(); }
    void* WakeHandle() override { return inner.WakeHandle(); }
    uint32_t TicksPerWait() override { return inner.TicksPerWait(); }
    bool LocalTime(std::tm& out) override;
    uint64_t Milliseconds() override { return inner.Milliseconds(); }

    struct Counts {
        uint64_t ticks = 0;      // ticks ended
        uint64_t tickWaits = 0;  // waits on this clock that end ticks
        uint64_t pauses = 0;     // sleeps inside a tick
        uint64_t calendar = 0;   // local time reads
        uint64_t WakeUps() const { return tickWaits + pauses; }
    };
    Counts Read() const;

  private:
    Clock& inner;
    std::atomic<uint64_t> ticks{0};
    std::atomic<uint64_t> tickWaits{0};
    std::atomic<uint64_t> pauses{0};
    std::atomic<uint64_t> calendar{0};
};
