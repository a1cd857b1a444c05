#include <windows.h>

#include "worker/WorkerThread.h"

namespace {

struct Start {
    void (*body)(void*);
    void* context;
    HMODULE library;  // held by the thread until its very end; null in a program
};

DWORD WINAPI ThreadStart(LPVOID start) {
    const Start copy = *static_cast<Start*>(start);
    delete static_cast<Start*>(start);
    copy.body(copy.context);
    if (copy.library != nullptr) {
        // The host may unload the library as soon as the worker is done: the thread's
        // own reference keeps it loaded until the thread has left its code.
        FreeLibraryAndExitThread(copy.library, 0);
    }
    return 0;
}

// A reference to the library that holds this code, or null when it is the program itself.
HMODULE ReferenceToOwnLibrary() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCSTR>(&ThreadStart), &module)) {
        return nullptr;
    }
    if (module == GetModuleHandleA(nullptr)) {
        FreeLibrary(module);
        return nullptr;
    }
    return module;
}

}  // namespace

bool CreateWorkerThread(void (*body)(void*), void* context, uintptr_t* thread) {
    Start* start = new Start{body, context, ReferenceToOwnLibrary()};
    HANDLE created = CreateThread(nullptr, 0, ThreadStart, start, 0, nullptr);
    if (created == nullptr) {
        if (start->library != nullptr) {
            FreeLibrary(start->library);
        }
        delete start;
        return false;
    }
    // Waited for when the worker is done, so that once Disconnect has returned the thread
    // holds no reference to the library: a FreeLibrary then unloads it, and the next load
    // starts afresh.
    *thread = reinterpret_cast<uintptr_t>(created);
    return true;
}

void WaitForWorkerThread(uintptr_t thread, bool unloading) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the handle travels as the environment's integer
    HANDLE handle = reinterpret_cast<HANDLE>(thread);
    // At an unload the thread has let go of the library already, and its end waits for
    // the loader's lock that the unload holds; on its own thread, a wait would never end.
    if (!unloading && GetThreadId(handle) != GetCurrentThreadId()) {
        WaitForSingleObject(handle, INFINITE);
    }
    CloseHandle(handle);
}

uint64_t CurrentThreadId() {
    return GetCurrentThreadId();
}
