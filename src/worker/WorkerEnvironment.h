// What a worker is started with: its clock, where its HID access comes from, and how its
// thread is made. The entry points start workers with the system's; tests and the
// stand-in host hand in the simulator's.
#pragma once

class Clock;
class HidPlatformSource;

// Starts body(context) on a new detached thread with the default stack size. False if
// the thread cannot be created (body is then not run).
using StartThreadFunction = bool (*)(void (*body)(void*), void* context);

struct WorkerEnvironment {
    Clock* clock;
    HidPlatformSource* hid;
    StartThreadFunction startThread;
};

// The platform's clock, HID stack and threads.
WorkerEnvironment SystemWorkerEnvironment();
