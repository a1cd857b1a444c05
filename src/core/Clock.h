// The worker's time: its sleeps, the wait of an input read, and the local calendar
// time. The plug-in runs on the platform's clock; tests and the stand-in host hand the
// worker a virtual one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

class Clock {
  public:
    virtual ~Clock() = default;

    // A pause inside a tick.
    virtual void Sleep(uint32_t ms) = 0;

    // The pause that ends a tick.
    virtual void TickSleep(uint32_t ms) { Sleep(ms); }

    // Local calendar time now; false when it cannot be had.
    virtual bool LocalTime(std::tm& out) = 0;

    // Waits on cv (with lock held) for at most ms until ready(context) is true.
    // Returns ready(context). The HID access that stands in for the device waits for
    // input, and for a held write to be taken, through it.
    virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         uint32_t ms, bool (*ready)(void*), void* context) = 0;
};

// The platform's time.
Clock& SystemClock();
