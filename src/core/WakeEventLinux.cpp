#include <chrono>

#include "core/WakeEvent.h"

WakeEvent::~WakeEvent() = default;

void WakeEvent::Set() {
    {
        std::lock_guard<std::mutex> guard(lock);
        set = true;
        ++sets;
    }
    changed.notify_all();
}

void WakeEvent::Reset() {
    std::lock_guard<std::mutex> guard(lock);
    set = false;
}

bool WakeEvent::IsSet() {
    std::lock_guard<std::mutex> guard(lock);
    return set;
}

bool WakeEvent::Wait(uint32_t ms) {
    std::unique_lock<std::mutex> guard(lock);
    const uint64_t before = sets;
    auto ready = [&] { return set || sets != before; };
    if (ms == kForever) {
        changed.wait(guard, ready);
        return true;
    }
    return changed.wait_for(guard, std::chrono::milliseconds(ms), ready);
}

void* WakeEvent::Handle() {
    return nullptr;
}

void WakeEvent::Release() {}
