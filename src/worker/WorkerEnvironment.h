// What a worker is started with: its clock, where its HID access comes from, how its
// thread is made and waited for, and who is told of its stops and runs. The entry points
// start workers with the system's; tests and the stand-in host hand in the simulator's.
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

// Told when the worker is asked to stop, and when it is to run (a new worker starts, or
// a host callback takes back its own stop), so that a clock that holds the worker between
// ticks can let a stopping one go at once. Called with the worker lifecycle's lock held:
// it must only note the fact.
class WorkerRunObserver {
  public:
    virtual ~WorkerRunObserver() = default;
    virtual void WorkerStopRequested() = 0;
    virtual void WorkerRunRequested() = 0;
};

struct WorkerEnvironment {
    Clock* clock;
    HidPlatformSource* hid;
    StartThreadFunction startThread;
    WaitThreadFunction waitThread;             // null when threads need not be waited for
    WorkerRunObserver* runObserver = nullptr;  // null when no one is to be told
};

// The platform's clock, HID stack and threads.
WorkerEnvironment SystemWorkerEnvironment();
