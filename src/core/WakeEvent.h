// A manual-reset signal that ends the worker's waits, one implementation per platform
// (WakeEventWin32.cpp: an event object, made at the first use, so that a wait on a
// transfer can end at it too; WakeEventLinux.cpp: a condition variable). It allocates
// nothing: each platform keeps its state in the object's own storage.
#pragma once

#include <cstddef>
#include <cstdint>

class WakeEvent {
  public:
    // For Wait: no time-out.
    static constexpr uint32_t kForever = UINT32_MAX;

    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet();
    // Waits at most ms for the signal; true when it was set meanwhile (a Reset right after
    // the Set does not hold back a wait that had begun), or is set.
    bool Wait(uint32_t ms);
    // The event handle on Windows; null elsewhere, and where it could not be made.
    void* Handle();
    // Lets the system's object go (a later use makes a new one): for a signal that is
    // never destroyed, when the library is unloaded.
    void Release();

  private:
    struct State;  // the platform's
    State& Get();

    alignas(std::max_align_t) unsigned char storage[128];
};
