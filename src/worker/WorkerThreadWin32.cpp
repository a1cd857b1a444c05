#include <windows.h>

#include "worker/WorkerThread.h"

namespace {

DWORD WINAPI ThreadStart(LPVOID body) {
    return static_cast<DWORD>(reinterpret_cast<int (*)()>(body)());
}

}  // namespace

bool CreateWorkerThread(int (*body)()) {
    HANDLE thread =
        CreateThread(nullptr, 0, ThreadStart, reinterpret_cast<LPVOID>(body), 0, nullptr);
    if (thread == nullptr) {
        return false;
    }
    // Nobody joins the worker: StopWorker waits on workerDone instead.
    CloseHandle(thread);
    return true;
}

void SleepMilliseconds(uint32_t ms) {
    Sleep(ms);
}

bool CurrentLocalTime(std::tm& out) {
    const time_t now = std::time(nullptr);
    return now != static_cast<time_t>(-1) && localtime_s(&out, &now) == 0;
}
