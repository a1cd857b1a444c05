// Virtual time for tests and the stand-in host: sleeps and read waits advance a
// counter instead of waiting, and the calendar starts at a chosen moment. A wake ends
// them as it ends the system's: at once, without advancing the time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/Clock.h"

class VirtualClock : public Clock {
  public:
    VirtualClock();

    bool Sleep(uint32_t ms) override;
    void Wake() override { woken.store(true); }
    void ClearWake() override { woken.store(false); }
    bool Woken() override { return woken.load(); }
    bool LocalTime(std::tm& out) override;
    uint64_t Milliseconds() override { return Now(); }

    // Moves the time on by ms, whatever the wake: what the simulator's waits do when
    // nothing ends them earlier.
    void Advance(uint32_t ms) { now.fetch_add(ms); }

    // Milliseconds of virtual time since construction.
    uint64_t Now() const { return now.load(); }

    // The calendar moment at virtual time 0, as year, month (1-12), day, hour, minute, second.
    void SetCalendar(int year, int month, int day, int hour, int minute, int second);

    // Whether LocalTime succeeds.
    void SetCalendarAvailable(bool available) { calendarAvailable.store(available); }

  private:
    std::atomic<uint64_t> now{0};
    std::atomic<bool> woken{false};
    std::atomic<int64_t> baseSeconds;  // seconds since 1970-01-01 at virtual time 0
    std::atomic<bool> calendarAvailable{true};
};

// Virtual time in which the worker thread runs only the ticks that it is granted: each
// tick's end waits until the controller grants another tick, or until the worker is
// being stopped (the clock is woken).
class SteppedClock : public VirtualClock {
  public:
    bool SleepTicks(uint32_t ticks, uint32_t tickMs) override;
    void TickEnded(uint32_t ticks) override;
    uint32_t TicksPerWait() override { return 1; }
    void Wake() override;

    // Waits until the worker has reached the end of a tick and is waiting for a grant.
    // False if it has not within limit of real time (no worker is running).
    bool WaitUntilParked(std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Lets the worker run exactly n more ticks and waits until it has. False if the
    // ticks have not run within limit of real time.
    bool RunTicks(uint64_t n, std::chrono::milliseconds limit = std::chrono::seconds(60));

  private:
    std::mutex lock;
    std::condition_variable changed;
    uint64_t granted = 0;
    uint64_t ended = 0;
    bool parked = false;

    void Park();
};
