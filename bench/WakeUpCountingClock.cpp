/*
 * Wraps another clock and counts the calls passing through; waits are counted before they are
 * forwarded, so one still in progress already shows in Read.
 */
#include "bench/WakeUpCountingClock.h"

bool WakeUpCountingClock::Sleep(uint32_t ms) {
    ++pauses;
    return inner.Sleep(ms);
}

bool WakeUpCountingClock::SleepTicks(uint32_t n, uint32_t tickMs) {
    // SleepTicks(3, 50) adds three ticks but one wait. TickEnded adds ticks alone.
    ticks += n;
    ++tickWaits;
    return inner.SleepTicks(n, tickMs);
}

void WakeUpCountingClock::TickEnded(uint32_t n) {
    ticks += n;
    inner.TickEnded(n);
}

bool WakeUpCountingClock::LocalTime(std::tm& out) {
    ++calendar;
    return inner.LocalTime(out);
}

// The counters are loaded one by one, so calls made meanwhile may show in some and not in others.
WakeUpCountingClock::Counts WakeUpCountingClock::Read() const {
    Counts counts;
    counts.ticks = ticks.load();
    counts.tickWaits = tickWaits.load();
    counts.pauses = pauses.load();
    counts.calendar = calendar.load();
    return counts;
}
