// What a worker is started with: its clock, where its HID access comes from, and how its
// thread is made and waited for. The entry points start workers with the system's; tests
// and the stand-in host hand in the simulator's. A stop reaches the worker through its
// clock's wake, which ends its waits.
#pragma once

#include <cstdint>

class Clock;
class HidPlatformSource;

// Starts body(context) on a new thread with the default stack size and sets thread to
// what waitThread takes (0 when there is nothing to wait for). False if the thread
// cannot be created (body is then not run).
using StartThreadFunction = bool (*)(void (*body)(void*), void* context, uintptr_t* thread);

// Returns once the thread that startThread made, whose worker is done, has left the
// plug-in's code, and lets go of it. unloading: the library is being unloaded, where a
// thread that holds the library loaded until its very end has left it already, and is
// not waited for (on Windows the unload holds the loader's lock, which that thread's end
// needs).
using WaitThreadFunction = void (*)(uintptr_t thread, bool unloading);

struct WorkerEnvironment {
    Clock* clock;
    HidPlatformSource* hid;
    StartThreadFunction startThread;
    WaitThreadFunction waitThread;  // null when threads need not be waited for
};

// The platform's clock, HID stack and threads.
WorkerEnvironment SystemWorkerEnvironment();
