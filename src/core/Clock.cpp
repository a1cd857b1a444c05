#include "core/Clock.h"

#include <chrono>

#include "core/NeverDestroyed.h"
#include "core/PlatformTime.h"
#include "core/WakeEvent.h"

namespace {

class PlatformClock final : public Clock {
  public:
    bool Sleep(uint32_t ms) override { return wake.Wait(ms); }
    void Wake() override { wake.Set(); }
    void ClearWake() override { wake.Reset(); }
    bool Woken() override { return wake.IsSet(); }
    void* WakeHandle() override { return wake.Handle(); }
    void ReleaseWake() { wake.Release(); }

    bool LocalTime(std::tm& out) override { return CurrentLocalTime(out); }

    uint64_t Milliseconds() override {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }

  private:
    WakeEvent wake;
};

NeverDestroyed<PlatformClock> platformClock;

// The clock is never destroyed, for a worker that runs on while a process ends without
// Disconnect; the system object of its wake is let go when the library is unloaded, so
// that loads and unloads leave no handle behind. By then no worker uses it: the host
// stops the worker before it unloads the library, and a process that ends has ended its
// other threads before its libraries' static objects go on Windows, the one platform
// whose wake has such an object.
struct ReleaseWakeAtUnload {
    ReleaseWakeAtUnload() = default;
    ReleaseWakeAtUnload(const ReleaseWakeAtUnload&) = delete;
    ReleaseWakeAtUnload& operator=(const ReleaseWakeAtUnload&) = delete;
    ~ReleaseWakeAtUnload() { platformClock.Get().ReleaseWake(); }
};
ReleaseWakeAtUnload releaseWakeAtUnload;

}  // namespace

Clock& SystemClock() {
    return platformClock.Get();
}
