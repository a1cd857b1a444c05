#include "worker/PhoneState.h"

#include "worker/CommThread.h"
#include "worker/WorkerThread.h"

std::mutex phoneStateLock;
PhoneState phoneState;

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

}  // namespace

int StartWorker() {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lifecycleLock);
            if (workerDone.load()) {
                workerDone.store(false);
                workerRun.store(true);
                ++workerStarts;
                if (!CreateWorkerThread(CommThread)) {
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

void SetRegistration(int state) {
    std::lock_guard<std::mutex> guard(phoneStateLock);
    phoneState.registrationState = state;
    phoneState.displayDirty = true;
}

void SetCall(int state, const char* text) {
    // The copy is made before the lock is taken, so the lock is never held across an
    // allocation and a failed one leaves the state untouched.
    std::string copy = text != nullptr ? text : "";
    std::lock_guard<std::mutex> guard(phoneStateLock);
    phoneState.callState = state;
    phoneState.displayText.swap(copy);
    phoneState.displayDirty = true;
}

void SetRing(int state) {
    std::lock_guard<std::mutex> guard(phoneStateLock);
    if (state != phoneState.ringState) {
        phoneState.ringState = state;
        phoneState.ringDirty = true;
    }
}
