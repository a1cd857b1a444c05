#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "worker/WorkerThread.h"

namespace {

struct Start {
    void (*body)(void*);
    void* context;
};

void* ThreadStart(void* start) {
    const Start copy = *static_cast<Start*>(start);
    delete static_cast<Start*>(start);
    copy.body(copy.context);
    return nullptr;
}

}  // namespace

bool CreateWorkerThread(void (*body)(void*), void* context, uintptr_t* thread) {
    Start* start = new Start{body, context};
    pthread_t created;
    if (pthread_create(&created, nullptr, ThreadStart, start) != 0) {
        delete start;
        return false;
    }
    // Joined once the worker is done: the library may be unloaded only after the
    // thread has left its code.
    *thread = static_cast<uintptr_t>(created);
    return true;
}

void WaitForWorkerThread(uintptr_t thread, bool) {
    pthread_join(static_cast<pthread_t>(thread), nullptr);
}

uint64_t CurrentThreadId() {
    return static_cast<uint64_t>(syscall(SYS_gettid));
}
