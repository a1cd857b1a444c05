#include "worker/WorkerLifecycle.h"

#include <cstdint>
#include <mutex>

#include "core/PlatformTime.h"
#include "worker/CommThread.h"
#include "worker/WorkerThread.h"

std::atomic<bool> workerRun{false};
std::atomic<bool> workerDone{true};

namespace {

constexpr uint32_t kStopPollMs = 50;

// Serialises StartWorker and StopWorker against each other, so that two host threads
// can never start two workers. It is never held across a sleep.
std::mutex lifecycleLock;

// Counts the workers started. A StopWorker waits for the worker it stopped, not for
// one that another host thread started after it: once the count has moved on, the
// stopped worker is done (a new one starts only when no worker runs).
std::atomic<unsigned> workerStarts{0};

// The thread of the worker running now, so that a host callback that stops or starts
// the worker from inside the worker is told apart from a host thread. 0 for none.
std::atomic<uint64_t> workerThreadId{0};

// The last worker's thread, until someone has waited for its end (under lifecycleLock).
struct EndedThread {
    uintptr_t thread = 0;
    WaitThreadFunction wait = nullptr;
    unsigned start = 0;  // the worker's number in workerStarts
};
EndedThread pendingThread;

// What a worker thread is started with; the thread owns it.
struct WorkerLaunch {
    PhoneState* phone;
    WorkerEnvironment environment;
};

void WorkerBody(void* context) {
    WorkerLaunch* launch = static_cast<WorkerLaunch*>(context);
    const WorkerLaunch copy = *launch;
    delete launch;
    workerThreadId.store(CurrentThreadId());
    CommThread(*copy.phone, copy.environment);
}

bool Launch(PhoneState& phone, const WorkerEnvironment& environment, uintptr_t& thread) {
    WorkerLaunch* launch = nullptr;
    try {
        launch = new WorkerLaunch{&phone, environment};
        if (environment.startThread(&WorkerBody, launch, &thread)) {
            return true;
        }
    } catch (...) {
        // Out of memory for the thread: as if it could not be created.
    }
    delete launch;
    return false;
}

bool OnWorkerThread() {
    return workerThreadId.load() == CurrentThreadId();
}

// Waits for the end of a thread whose worker is done; it has only its last
// instructions left to run.
void WaitForEnd(const EndedThread& ended) {
    if (ended.wait != nullptr && ended.thread != 0) {
        ended.wait(ended.thread);
    }
}

}  // namespace

void WorkerEnded() {
    workerThreadId.store(0);
    workerDone.store(true);
}

int StartWorker(PhoneState& phone, const WorkerEnvironment& environment) {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lifecycleLock);
            if (workerDone.load()) {
                // The worker before is done; its thread ends at once.
                WaitForEnd(pendingThread);
                pendingThread = EndedThread{};
                workerDone.store(false);
                workerRun.store(true);
                const unsigned start = ++workerStarts;
                uintptr_t thread = 0;
                if (Launch(phone, environment, thread)) {
                    pendingThread = EndedThread{thread, environment.waitThread, start};
                } else {
                    workerRun.store(false);
                    workerDone.store(true);
                }
                return 0;
            }
            if (workerRun.load()) {
                // One worker is running and serves the host: keep it.
                return 0;
            }
            if (OnWorkerThread()) {
                // A host callback stopped this very worker and now wants it again: it
                // simply goes on.
                workerRun.store(true);
                return 0;
            }
        }
        // A worker is finishing its shutdown; start afresh once it is done.
        SleepMilliseconds(kStopPollMs);
    }
}

int StopWorker() {
    unsigned stopped = 0;
    {
        std::lock_guard<std::mutex> guard(lifecycleLock);
        workerRun.store(false);
        stopped = workerStarts.load();
        if (OnWorkerThread()) {
            // A host callback on the worker itself: the worker ends once the callback
            // has returned, with its usual shutdown.
            return 0;
        }
    }
    while (!workerDone.load() && workerStarts.load() == stopped) {
        SleepMilliseconds(kStopPollMs);
    }
    EndedThread ended;
    {
        std::lock_guard<std::mutex> guard(lifecycleLock);
        if (workerDone.load() && pendingThread.start == stopped) {
            ended = pendingThread;
            pendingThread = EndedThread{};
        }
    }
    WaitForEnd(ended);
    return 0;
}
