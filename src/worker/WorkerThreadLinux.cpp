#include <pthread.h>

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

bool CreateWorkerThread(void (*body)(void*), void* context) {
    Start* start = new Start{body, context};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ThreadStart, start) != 0) {
        delete start;
        return false;
    }
    // Nobody joins the worker: StopWorker waits on workerDone instead.
    pthread_detach(thread);
    return true;
}
