#include "worker/WorkerLifecycle.h"

#include <cstdint>
#include <mutex>

#include "core/PlatformTime.h"
#include "worker/CommThread.h"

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

// What a worker thread is started with; the thread owns it.
struct WorkerLaunch {
    PhoneState* phone;
    WorkerEnvironment environment;
};

void WorkerBody(void* context) {
    WorkerLaunch* launch = static_cast<WorkerLaunch*>(context);
    const WorkerLaunch copy = *launch;
    delete launch;
    CommThread(*copy.phone, copy.environment);
}

bool Launch(PhoneState& phone, const WorkerEnvironment& environment) {
    WorkerLaunch* launch = nullptr;
    try {
        launch = new WorkerLaunch{&phone, environment};
        if (environment.startThread(&WorkerBody, launch)) {
            return true;
        }
    } catch (...) {
        // Out of memory for the thread: as if it could not be created.
    }
    delete launch;
    return false;
}

}  // namespace

int StartWorker(PhoneState& phone, const WorkerEnvironment& environment) {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lifecycleLock);
            if (workerDone.load()) {
                workerDone.store(false);
                workerRun.store(true);
                ++workerStarts;
                if (!Launch(phone, environment)) {
                    workerRun.store(false);
                    workerDone.store(true);
                }
                return 0;
            }
            if (workerRun.load()) {
                // One worker is running and serves the host: keep it.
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
    }
    while (!workerDone.load() && workerStarts.load() == stopped) {
        SleepMilliseconds(kStopPollMs);
    }
    return 0;
}
