// The worker's steady state allocates nothing: every operator new on this test's thread
// is counted while the worker ticks.
#include <gtest/gtest.h>

#include "Fixture.h"
#include "support/AllocationCount.h"
#include "support/BusyCall.h"
#include "support/IgnoringHost.h"

namespace {

// Drives a worker through 1000 ticks of a busy call on a virtual clock and bus, summing their
// allocations while the callbacks tally what reaches the host.
long lines = 0;
long keys = 0;
// Only bumps a counter, so the callback adds no allocation of its own.
int PHONE_API CountLine(void*, const char*) {
    ++lines;
    return 0;
}
int PHONE_API CountKey(void*, int, int) {
    ++keys;
    return 0;
}
int cookie = 0;

TEST(Allocation, SteadyStateTicksAllocateNothing) {
    VirtualClock clock;
    VirtualHidBus bus(clock);
    PhoneState phone;
    StoreHostCallbacks(HostCallbacks{&cookie, CountLine, IgnoreConnect, CountKey});
    long allocations = 0;
    {
        HandsetTicker ticker(phone, WorkerEnvironment{&clock, &bus, nullptr, nullptr});
        ticker.Tick();  // opens the handset
        // Sent after the opening tick, as a report with no handle open reaches no one.
        bus.SendInput(0, 0);
        ticker.Tick();  // reference report
        for (int tick = 0; tick < 1000; ++tick) {
            PlayBusyCall(tick, phone, bus);
            // Starts after PlayBusyCall, so that whatever staging the call allocates stays out of
            // the sum.
            ThreadAllocations counted;
            ticker.Tick();
            allocations += counted.Count();
        }
        ticker.Shutdown();
    }
    StoreHostCallbacks(HostCallbacks{});

    EXPECT_EQ(allocations, 0);
    // A worker with nothing to do could also reach zero; these floors show the ticks had work.
    EXPECT_GT(keys, 150) << "keys pressed and released, hook lifted and replaced";
    EXPECT_GT(lines, 300);
    EXPECT_GT(bus.ReportCount(), 150u) << "frames and ring reports were written";
}

}  // namespace
