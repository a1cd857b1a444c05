#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "worker/WorkerThread.h"

namespace {

void* ThreadStart(void* body) {
    reinterpret_cast<int (*)()>(body)();
    return nullptr;
}

}  // namespace

bool CreateWorkerThread(int (*body)()) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ThreadStart, reinterpret_cast<void*>(body)) != 0) {
        return false;
    }
    // Nobody joins the worker: StopWorker waits on workerDone instead.
    pthread_detach(thread);
    return true;
}

void SleepMilliseconds(uint32_t ms) {
    timespec rest{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

bool CurrentLocalTime(std::tm& out) {
    const time_t now = std::time(nullptr);
    return now != static_cast<time_t>(-1) && localtime_r(&now, &out) != nullptr;
}
