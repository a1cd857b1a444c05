#include <windows.h>

#include "worker/WorkerThread.h"

namespace {

struct Start {
    void (*body)(void*);
    void* context;
};

DWORD WINAPI ThreadStart(LPVOID start) {
    const Start copy = *static_cast<Start*>(start);
    delete static_cast<Start*>(start);
    copy.body(copy.context);
    return 0;
}

}  // namespace

bool CreateWorkerThread(void (*body)(void*), void* context) {
    Start* start = new Start{body, context};
    HANDLE thread = CreateThread(nullptr, 0, ThreadStart, start, 0, nullptr);
    if (thread == nullptr) {
        delete start;
        return false;
    }
    // Nobody joins the worker: StopWorker waits on workerDone instead.
    CloseHandle(thread);
    return true;
}
