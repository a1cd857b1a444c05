// A host that ends its process without Disconnect while the worker drives an open
// handset that shows a long text: the worker goes on ticking while the process's static
// objects are destroyed, and must find everything it uses still in place. Under
// AddressSanitizer a state destroyed under the worker is a finding, and the program
// fails.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "plugin/Phone.h"
#include "plugin/PhoneInternal.h"
#include "sim/VirtualHidBus.h"
#include "support/IgnoringHost.h"
#include "worker/WorkerThread.h"

namespace {

// Virtual time with the worker's ticks counted, a millisecond of the wall clock each. It
// and the virtual handset outlive the process's static objects: they are never
// destroyed.
class TickingClock final : public VirtualClock {
  public:
    bool SleepTicks(uint32_t n, uint32_t tickMs) override {
        ticks.fetch_add(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(n));
        return VirtualClock::SleepTicks(n, tickMs);
    }
    void TickEnded(uint32_t n) override {
        ticks.fetch_add(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<unsigned> ticks{0};
};

TickingClock* tickingClock = nullptr;
VirtualHidBus* bus = nullptr;

// Runs after the static objects built after it have been destroyed, the plug-in's among
// them: the worker ticks on meanwhile, redrawing the text every fourth tick.
void LetTheWorkerTickAfterTheStaticObjectsWent() {
    if (tickingClock == nullptr) {
        return;
    }
    const unsigned start = tickingClock->ticks.load();
    for (int i = 0; i < 2000 && tickingClock->ticks.load() < start + 12; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Built before any other static object, so that its exit function runs after they are
// all destroyed.
struct AtExitFirst {
    AtExitFirst() { std::atexit(&LetTheWorkerTickAfterTheStaticObjectsWent); }
};
__attribute__((init_priority(101))) AtExitFirst atExitFirst;

int cookie = 0;

}  // namespace

int main() {
    tickingClock = new TickingClock;
    bus = new VirtualHidBus(*tickingClock);
    SetCallbacks(&cookie, &IgnoreLog, &IgnoreConnect, &IgnoreKey);
    // No call, and a text too long for a string's own buffer: it lives on the heap and
    // is copied out for every redraw.
    SetCallState(0, "a display text of thirty-two chars");
    ConnectWith(WorkerEnvironment{tickingClock, bus, &CreateWorkerThread, &WaitForWorkerThread});
    for (int i = 0; i < 5000 && bus->ReportCount() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (bus->ReportCount() < 2) {
        std::fprintf(stderr, "the worker never drew the text\n");
        return 1;
    }
    return 0;  // without Disconnect
}
