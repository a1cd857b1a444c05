/*
 * Implements Clock on the operating system's time: one process-wide object, reached through
 * SystemClock(), forwards sleeps and calendar time to the functions that each platform supplies.
 */
#include "core/Clock.h"

#include <chrono>

#include "core/NeverDestroyed.h"
#include "core/PlatformTime.h"

namespace {

class PlatformClock final : public Clock {
  public:
    void Sleep(uint32_t ms) override { SleepMilliseconds(ms); }

    bool LocalTime(std::tm& out) override { return CurrentLocalTime(out); }

    uint64_t Milliseconds() override {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }

    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                 bool (*ready)(void*), void* context) override {
        // The predicate is checked again after every wake-up, so a spurious one does not end the
        // wait early; a last check at the time-out decides the result.
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return ready(context); });
    }
};

NeverDestroyed<PlatformClock> platformClock;

}  // namespace

Clock& SystemClock() {
    return platformClock.Get();
}
