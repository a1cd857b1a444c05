#include <windows.h>

#include <atomic>
#include <new>

#include "core/WakeEvent.h"

struct WakeEvent::State {
    std::atomic<HANDLE> event{nullptr};
};

WakeEvent::WakeEvent() {
    static_assert(sizeof(State) <= sizeof(storage), "the state fits the object's storage");
    new (storage) State();
}

WakeEvent::~WakeEvent() {
    Release();
    Get().~State();
}

WakeEvent::State& WakeEvent::Get() {
    return *std::launder(reinterpret_cast<State*>(storage));
}

void WakeEvent::Release() {
    if (HANDLE made = Get().event.exchange(nullptr)) {
        CloseHandle(made);
    }
}

// Made at the first use, not at the library's load. Without it the signal cannot end a
// wait early: each wait then lasts its time, as a tick did before it could be woken.
void* WakeEvent::Handle() {
    std::atomic<HANDLE>& event = Get().event;
    HANDLE current = event.load();
    if (current != nullptr) {
        return current;
    }
    HANDLE made = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (made == nullptr) {
        return nullptr;
    }
    if (!event.compare_exchange_strong(current, made)) {
        CloseHandle(made);  // another thread made it first
    }
    return event.load();
}

void WakeEvent::Set() {
    if (HANDLE handle = Handle()) {
        SetEvent(handle);
    }
}

void WakeEvent::Reset() {
    if (HANDLE handle = Handle()) {
        ResetEvent(handle);
    }
}

bool WakeEvent::IsSet() {
    HANDLE handle = Handle();
    return handle != nullptr && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

bool WakeEvent::Wait(uint32_t ms) {
    static_assert(kForever == INFINITE, "the same no time-out");
    HANDLE handle = Handle();
    if (handle == nullptr) {
        Sleep(ms == kForever ? 1 : ms);  // no event: whoever waits looks again
        return false;
    }
    return WaitForSingleObject(handle, ms) == WAIT_OBJECT_0;
}
