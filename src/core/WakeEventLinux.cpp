#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "core/WakeEvent.h"

struct WakeEvent::State {
    std::mutex lock;
    std::condition_variable changed;
    bool set = false;
    uint64_t sets = 0;  // Set calls so far
};

WakeEvent::WakeEvent() {
    static_assert(sizeof(State) <= sizeof(storage), "the state fits the object's storage");
    new (storage) State();
}

WakeEvent::~WakeEvent() {
    Get().~State();
}

WakeEvent::State& WakeEvent::Get() {
    return *std::launder(reinterpret_cast<State*>(storage));
}

void WakeEvent::Set() {
    State& state = Get();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.set = true;
        ++state.sets;
    }
    state.changed.notify_all();
}

void WakeEvent::Reset() {
    State& state = Get();
    std::lock_guard<std::mutex> guard(state.lock);
    state.set = false;
}

bool WakeEvent::IsSet() {
    State& state = Get();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.set;
}

bool WakeEvent::Wait(uint32_t ms) {
    State& state = Get();
    std::unique_lock<std::mutex> guard(state.lock);
    const uint64_t before = state.sets;
    auto ready = [&] { return state.set || state.sets != before; };
    if (ms == kForever) {
        state.changed.wait(guard, ready);
        return true;
    }
    return state.changed.wait_for(guard, std::chrono::milliseconds(ms), ready);
}

void* WakeEvent::Handle() {
    return nullptr;
}

void WakeEvent::Release() {}
