#include "worker/PhoneState.h"

#include "core/Clock.h"
#include "worker/Schedule.h"

void PhoneState::SetRegistration(int state) {
    std::lock_guard<std::mutex> guard(lock);
    registrationState = state;
    displayDirty = true;
    Changed();
}

void PhoneState::SetCall(int state, const char* text) {
    // The copy is made before the lock is taken, so the lock is never held across an
    // allocation and a failed one leaves the state untouched.
    std::string copy = text != nullptr ? text : "";
    std::lock_guard<std::mutex> guard(lock);
    callState = state;
    displayText.swap(copy);
    displayDirty = true;
    Changed();
}

void PhoneState::SetRing(int state) {
    std::lock_guard<std::mutex> guard(lock);
    if (state != ringState) {
        ringState = state;
        ringDirty = true;
        Changed();
    }
}

bool PhoneState::TakeDisplayWork(uint32_t tickCount, DisplayWork& work) {
    std::lock_guard<std::mutex> guard(lock);
    const bool due =
        displayDirty || (callState == 0 && tickCount % schedule::kClockRedrawEveryTicks == 0);
    if (!due) {
        return false;
    }
    displayDirty = false;
    work.callState = callState;
    work.registrationState = registrationState;
    const size_t copied = displayText.copy(work.text, handset::kNumberPositions);
    work.text[copied] = '\0';
    return true;
}

bool PhoneState::TakeRingWork(int& state) {
    std::lock_guard<std::mutex> guard(lock);
    if (!ringDirty) {
        return false;
    }
    ringDirty = false;
    ringReportDelivered = false;
    state = ringState;
    return true;
}

void PhoneState::RingReportDelivered() {
    std::lock_guard<std::mutex> guard(lock);
    ringReportDelivered = true;
}

void PhoneState::HandsetReopened() {
    std::lock_guard<std::mutex> guard(lock);
    displayDirty = true;
    // A ringer that rings is told again in any case; one that was to fall silent only
    // when that report may not have reached the handset.
    if (ringState != 0 || !ringReportDelivered) {
        ringDirty = true;
    }
}

bool PhoneState::WatchChanges(Clock& clock) {
    std::lock_guard<std::mutex> guard(lock);
    if (displayDirty || ringDirty) {
        return false;
    }
    watcher = &clock;
    watchWoken = false;
    return true;
}

bool PhoneState::EndWatch() {
    std::lock_guard<std::mutex> guard(lock);
    watcher = nullptr;
    const bool woken = watchWoken;
    watchWoken = false;
    return woken;
}

void PhoneState::Changed() {
    if (watcher != nullptr) {
        watcher->Wake();  // sets an event or a flag: nothing that waits or calls out
        watcher = nullptr;
        watchWoken = true;
    }
}
