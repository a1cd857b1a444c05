// Virtual time for tests and the stand-in host: sleeps and read waits advance a
// counter instead of waiting, and the calendar starts at a chosen moment.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/Clock.h"
#include "worker/WorkerEnvironment.h"

class VirtualClock : public Clock {
  public:
    VirtualClock();

    void Sleep(uint32_t ms) override;
    bool LocalTime(std::tm& out) override;
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                 bool (*ready)(void*), void* context) override;

    // Milliseconds of virtual time since construction.
    uint64_t Now() const { return now.load(); }

    // The calendar moment at virtual time 0, as year, month (1-12), day, hour, minute, second.
    void SetCalendar(int year, int month, int day, int hour, int minute, int second);

    // Whether LocalTime succeeds.
    void SetCalendarAvailable(bool available) { calendarAvailable.store(available); }

  private:
    std::atomic<uint64_t> now{0};
    std::atomic<int64_t> baseSeconds;  // seconds since 1970-01-01 at virtual time 0
    std::atomic<bool> calendarAvailable{true};
};

// Virtual time in which the worker thread runs only the ticks that it is granted: each
// tick-ending sleep waits until the controller grants another tick, or until the worker
// is being stopped, which it learns as the worker's run observer.
class SteppedClock : public VirtualClock, public WorkerRunObserver {
  public:
    void TickSleep(uint32_t ms) override;
    void WorkerStopRequested() override;
    void WorkerRunRequested() override;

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
    bool stopping = false;  // the worker is being stopped: no tick waits for a grant
};
