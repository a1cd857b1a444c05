/*
 * Adds one to an atomic counter before handing each call to the wrapped clock, so a sleep or wait
 * still in progress is already in the figures.
 */
#include "bench/WakeUpCountingClock.h"

void WakeUpCountingClock::Sleep(uint32_t ms) {
    ++pauses;
    inner.Sleep(ms);
}

void WakeUpCountingClock::TickSleep(uint32_t ms) {
    ++ticks;
    inner.TickSleep(ms);
}

bool WakeUpCountingClock::LocalTime(std::tm& out) {
    ++calendar;
    return inner.LocalTime(out);
}

bool WakeUpCountingClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                  uint32_t ms, bool (*ready)(void*), void* context) {
    ++waits;
    return inner.WaitFor(lock, cv, ms, ready, context);
}

// Four separate loads: while the worker runs, the counts may come from slightly different moments.
WakeUpCountingClock::Counts WakeUpCountingClock::Read() const {
    Counts counts;
    counts.ticks = ticks.load();
    counts.pauses = pauses.load();
    counts.waits = waits.load();
    counts.calendar = calendar.load();
    return counts;
}
