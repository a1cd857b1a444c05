// The worker's steady state allocates nothing: every operator new on this test's thread
// is counted while the worker ticks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "Fixture.h"

namespace {

// Per thread, so allocations made by other threads are left out, and the plain long below is
// changed only by the thread that sets this flag.
thread_local bool counting = false;
long allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
    if (counting) {
        ++allocations;
    }
    // A request for 0 bytes asks malloc for 1, because malloc(0) may return null and that would be
    // thrown as bad_alloc.
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}
void* operator new[](std::size_t size) {
    // Forwards to the single-object form, so an array allocation is counted once, there.
    return operator new(size);
}
// The delete forms are replaced along with new, because the memory comes from malloc and has to go
// back through free.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

long lines = 0;
long keys = 0;
int PHONE_API CountLine(void*, const char*) {
    ++lines;
    return 0;
}
int PHONE_API CountKey(void*, int, int) {
    ++keys;
    return 0;
}
int PHONE_API IgnoreConnect(void*, uint32_t, uint32_t) {
    return 0;
}
int cookie = 0;

TEST(Allocation, SteadyStateTicksAllocateNothing) {
    VirtualClock clock;
    VirtualHandset handset(clock);
    PhoneState phone;
    StoreHostCallbacks(HostCallbacks{&cookie, CountLine, IgnoreConnect, CountKey});
    {
        CommWorker worker(phone, WorkerEnvironment{&clock, &handset, nullptr, nullptr});
        worker.Tick();  // opens the handset
        handset.SendInput(0, 0);
        worker.Tick();  // reference report
        // 1000 ticks play the 200-tick call pattern 5 times, the 100-tick ring pattern 10 times
        // and the 20-tick key pattern 50 times.
        for (int tick = 0; tick < 1000; ++tick) {
            // The host's and the handset's side, between ticks.
            switch (tick % 200) {
                case 10:
                    phone.SetCall(1, "+44 20 7946 0000 and more");
                    break;
                case 100:
                    phone.SetCall(0, "");
                    break;
                default:
                    break;
            }
            switch (tick % 100) {
                case 20:
                    phone.SetRing(1);
                    break;
                case 60:
                    phone.SetRing(0);
                    break;
                default:
                    break;
            }
            switch (tick % 20) {
                case 5:
                    handset.SendInput(0x02, 0x01);
                    break;
                case 7:
                    handset.SendInput(0, 0);
                    break;
                case 9:
                    handset.SendInput(0x05, 0);
                    break;
                case 11:
                    handset.SendInput(0, 0);
                    break;
                default:
                    break;
            }
            // The flag is up for the tick alone, so whatever the SetCall, SetRing and SendInput
            // calls above allocate does not count against the worker.
            counting = true;
            worker.Tick();
            counting = false;
        }
        worker.Shutdown();
    }
    StoreHostCallbacks(HostCallbacks{});

    EXPECT_EQ(allocations, 0);
    // Each of the 50 key rounds presses and releases a key and lifts and replaces the hook: 4
    // changes, 200 in all if each is reported. This bound and the two below show that the ticks
    // did real work, since an idle worker would also allocate nothing.
    EXPECT_GT(keys, 150) << "keys pressed and released, hook lifted and replaced";
    EXPECT_GT(lines, 300);
    EXPECT_GT(handset.ReportCount(), 150u) << "frames and ring reports were written";
}

}  // namespace
