// The worker's time: its waits, how a stop ends them, and the local calendar time. The
// plug-in runs on the platform's clock; tests and the stand-in host hand the worker a
// virtual one.
//
// A wait of the worker ends at its time or at a wake, whichever comes first. The
// worker's owner wakes the clock to stop the worker: once Wake has been called, every
// wait ends at once until ClearWake, so a stop asked for just before a wait began is not
// missed. A change of the host's also wakes it while the worker waits over several idle
// ticks; the worker tells them apart by the watch and its run flag, and clears only a change's
// wake (worker/PhoneState.h). Waits on the handset (an input report) are the HID
// access's, which ends them at the same wake where the platform lets it (WakeHandle).
#pragma once

#include <cstdint>
#include <ctime>

class Clock {
  public:
    virtual ~Clock() = default;

    // Waits ms, or less when woken. True when it ended at a wake.
    virtual bool Sleep(uint32_t ms) = 0;

    // The wait that ends ticks on which the worker has nothing to do but to wait: ticks
    // ticks of tickMs each, in one wait. True when it ended at a wake.
    virtual bool SleepTicks(uint32_t ticks, uint32_t tickMs) { return Sleep(ticks * tickMs); }

    // Ticks whose last wait was on the handset, not on this clock, have ended: one, or
    // the idle ticks of an open handset that passed in one wait.
    virtual void TickEnded(uint32_t ticks) { (void)ticks; }

    // How many ticks one wait on an open handset may cover: a clock that holds the
    // worker at every tick's end has it wait one tick at a time.
    virtual uint32_t TicksPerWait() { return UINT32_MAX; }

    // Any thread: ends the wait under way and every later one, until ClearWake.
    virtual void Wake() = 0;
    virtual void ClearWake() = 0;
    virtual bool Woken() = 0;

    // The system object that Wake signals, for a platform wait on it together with a
    // transfer (on Windows, the event handle); null where there is none.
    virtual void* WakeHandle() { return nullptr; }

    // Local calendar time now; false when it cannot be had.
    virtual bool LocalTime(std::tm& out) = 0;

    // Milliseconds of this clock's time from some start of its own; never goes back.
    virtual uint64_t Milliseconds() = 0;
};

// The platform's time. Its wake serves the one worker that runs at a time.
Clock& SystemClock();
