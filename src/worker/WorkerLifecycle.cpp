// The worker's start and stop, in one place: its run flags, the count of workers started,
// its thread and its run loop. Nothing outside this file reads them; tests and the
// stand-in host learn what happened through the host's callbacks, the simulator and the
// worker's clock.
#include "worker/WorkerLifecycle.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/Clock.h"
#include "core/NeverDestroyed.h"
#include "core/PlatformTime.h"
#include "core/WakeEvent.h"
#include "worker/HandsetTicker.h"
#include "worker/WorkerThread.h"

namespace {

// The worker runs while workerRun is set: it reads it at the head of every tick, and
// before each write of a tick.
std::atomic<bool> workerRun{false};
// No worker runs: set by the worker as its last act.
std::atomic<bool> workerDone{true};

// Serialises StartWorker, StopWorker and the worker's end, so that two host threads
// never start two workers. Never held across a sleep, a wait for a thread or a host
// callback.
std::mutex lifecycleLock;

// Set by the worker as it ends; host threads that wait for a worker's end wait on it,
// and look again at what they wait for each time it is set. Never destroyed, for a worker
// that ends while a process that did not Disconnect ends; its system object is let go
// when the library is unloaded.
NeverDestroyed<WakeEvent> workerEndedSignal;

// Under lifecycleLock, held by guard: waits until over() holds, the lock let go meanwhile.
template <class Over>
void WaitForWorkerEnd(std::unique_lock<std::mutex>& guard, Over over) {
    while (!over()) {
        workerEndedSignal.Get().Reset();
        guard.unlock();
        workerEndedSignal.Get().Wait(WakeEvent::kForever);
        guard.lock();
    }
}

// Everything below is guarded by lifecycleLock.

// Counts the workers started. A StopWorker waits for the worker it stopped, not for one
// that another host thread started after it: once the count has moved on, the stopped
// worker is done (a new one starts only when none runs).
unsigned workerStarts = 0;

// Host threads inside StopWorker, waiting for the worker to end. While there are any, a
// host callback's StartWorker does not take the stop back.
unsigned hostStops = 0;

// The thread of the worker running now, so that a host callback that stops or starts
// the worker from inside it is told apart from a host thread. 0 for none.
uint64_t workerThreadId = 0;

// The running worker's clock, whose wake ends its waits at a stop; null for none.
Clock* workerClock = nullptr;

// The last worker's thread, until someone has waited for its end.
struct WorkerThreadRecord {
    uintptr_t thread = 0;
    WaitThreadFunction wait = nullptr;
    unsigned start = 0;  // the worker's number in workerStarts
};
WorkerThreadRecord lastThread;

// What a worker thread is started with; the thread owns it.
struct WorkerLaunch {
    PhoneState* phone;
    WorkerEnvironment environment;
};

bool OnWorkerThread() {
    return workerThreadId == CurrentThreadId();
}

// Takes the last worker's thread to be waited for, once that worker is done.
WorkerThreadRecord TakeEndedThread() {
    WorkerThreadRecord ended;
    if (workerDone.load()) {
        ended = lastThread;
        lastThread = WorkerThreadRecord{};
    }
    return ended;
}

// Waits for the end of a thread whose worker is done: it has only its last
// instructions left to run.
void WaitForEnd(const WorkerThreadRecord& ended, bool unloading = false) {
    if (ended.wait != nullptr && ended.thread != 0) {
        ended.wait(ended.thread, unloading);
    }
}

// The worker thread's body: ticks until it is stopped, then shuts down.
void CommThread(PhoneState& phone, const WorkerEnvironment& environment);

void WorkerBody(void* context) {
    WorkerLaunch* launch = static_cast<WorkerLaunch*>(context);
    const WorkerLaunch copy = *launch;
    delete launch;
    CommThread(*copy.phone, copy.environment);
}

// The worker's last act: no worker runs any more.
void WorkerEnded() {
    std::lock_guard<std::mutex> guard(lifecycleLock);
    workerThreadId = 0;
    workerClock = nullptr;
    workerDone.store(true);
    workerEndedSignal.Get().Set();
}

// Under lifecycleLock, with no worker running: starts one. A thread that cannot be
// created leaves no worker, and the host hears nothing of it.
void StartFresh(PhoneState& phone, const WorkerEnvironment& environment) {
    workerDone.store(false);
    workerRun.store(true);
    workerClock = environment.clock;
    workerClock->ClearWake();
    const unsigned start = ++workerStarts;
    WorkerLaunch* launch = nullptr;
    uintptr_t thread = 0;
    try {
        launch = new WorkerLaunch{&phone, environment};
        if (environment.startThread(&WorkerBody, launch, &thread)) {
            lastThread = WorkerThreadRecord{thread, environment.waitThread, start};
            // cppcheck-suppress memleak ; the new thread owns launch: WorkerBody deletes it.
            return;
        }
    } catch (...) {
        // Out of memory for the thread: as if it could not be created.
    }
    delete launch;
    workerRun.store(false);
    workerDone.store(true);
    workerClock = nullptr;
    workerEndedSignal.Get().Set();
}

// Under lifecycleLock, on the worker's own thread: a host callback that stopped this
// very worker wants it again, and it simply goes on, unless a host thread is stopping it.
void TakeBackOwnStop() {
    if (hostStops == 0) {
        workerRun.store(true);
        if (workerClock != nullptr) {
            workerClock->ClearWake();
        }
    }
}

// Under lifecycleLock: the worker's waits end, and it ends at its next look at the flag.
void AskToStop() {
    workerRun.store(false);
    if (workerClock != nullptr) {
        workerClock->Wake();
    }
}

// A library unloaded right after a host callback stopped its worker must not go while
// the worker's thread still runs its code. On Linux the unloading waits for the thread,
// which needs nothing of the loader's on its way out; on Windows the thread holds the
// library loaded until its very end, so an unload comes after it, and only lets go of
// the thread. A worker that is still running belongs to a process that ends without
// Disconnect (the host must disconnect before it unloads the library): it is left alone,
// and the state it uses is never destroyed.
// When the process ends, the system may have ended the worker's thread in the middle of
// a short section under the lock: the lock is then not waited for long.
struct WaitForStoppingWorkerAtUnload {
    ~WaitForStoppingWorkerAtUnload() {
        WorkerThreadRecord ended;
        {
            std::unique_lock<std::mutex> guard(lifecycleLock, std::defer_lock);
            for (int attempt = 0; attempt < 20 && !guard.try_lock(); ++attempt) {
                SleepMilliseconds(5);
            }
            if (!guard.owns_lock() || workerRun.load() || OnWorkerThread()) {
                return;
            }
            ended = lastThread;
            lastThread = WorkerThreadRecord{};
        }
        WaitForEnd(ended, true);
    }
};
// Destroyed after waitAtUnload, once no worker is left to tell its end.
struct ReleaseEndSignalAtUnload {
    ReleaseEndSignalAtUnload() = default;
    ReleaseEndSignalAtUnload(const ReleaseEndSignalAtUnload&) = delete;
    ReleaseEndSignalAtUnload& operator=(const ReleaseEndSignalAtUnload&) = delete;
    ~ReleaseEndSignalAtUnload() { workerEndedSignal.Get().Release(); }
};
ReleaseEndSignalAtUnload releaseEndSignalAtUnload;
WaitForStoppingWorkerAtUnload waitAtUnload;

void CommThread(PhoneState& phone, const WorkerEnvironment& environment) {
    {
        std::lock_guard<std::mutex> guard(lifecycleLock);
        workerThreadId = CurrentThreadId();
    }
    try {
        HandsetTicker worker(phone, environment, 0, &workerRun);
        while (workerRun.load()) {
            worker.Tick();
        }
        worker.Shutdown();
    } catch (...) {
        // Out of memory: the worker ends; the next Connect starts a fresh one.
    }
    WorkerEnded();
}

}  // namespace

int StartWorker(PhoneState& phone, const WorkerEnvironment& environment) {
    for (;;) {
        WorkerThreadRecord ended;
        {
            std::unique_lock<std::mutex> guard(lifecycleLock);
            if (OnWorkerThread()) {
                TakeBackOwnStop();
                return 0;
            }
            if (workerRun.load()) {
                return 0;  // one worker is running and serves the host: keep it
            }
            if (workerDone.load() && lastThread.thread == 0) {
                StartFresh(phone, environment);
                return 0;
            }
            // The worker before is still in its shutdown: wait for its end (the wait lets
            // the lock go). Then, or when it has ended but its thread was not waited for
            // yet, wait for the thread outside the lock, and look again.
            WaitForWorkerEnd(guard, [] { return workerDone.load() || workerRun.load(); });
            ended = TakeEndedThread();
        }
        WaitForEnd(ended);
    }
}

int StopWorker() {
    WorkerThreadRecord ended;
    {
        std::unique_lock<std::mutex> guard(lifecycleLock);
        AskToStop();
        if (OnWorkerThread()) {
            // A host callback on the worker itself: the worker ends once the callback has
            // returned, with its usual shutdown.
            return 0;
        }
        const unsigned stopped = workerStarts;
        ++hostStops;
        // The worker tells its end; the wait lets the lock go meanwhile.
        WaitForWorkerEnd(guard, [&] { return workerDone.load() || workerStarts != stopped; });
        --hostStops;
        if (lastThread.start == stopped) {
            ended = TakeEndedThread();
        }
    }
    WaitForEnd(ended);  // its thread has only its last instructions left
    return 0;
}
