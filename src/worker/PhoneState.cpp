#include "worker/PhoneState.h"

#include "worker/Schedule.h"

void PhoneState::SetRegistration(int state) {
    std::lock_guard<std::mutex> guard(lock);
    registrationState = state;
    displayDirty = true;
}

void PhoneState::SetCall(int state, const char* text) {
    // The copy is made before the lock is taken, so the lock is never held across an
    // allocation and a failed one leaves the state untouched.
    std::string copy = text != nullptr ? text : "";
    std::lock_guard<std::mutex> guard(lock);
    callState = state;
    displayText.swap(copy);
    displayDirty = true;
}

void PhoneState::SetRing(int state) {
    std::lock_guard<std::mutex> guard(lock);
    if (state != ringState) {
        ringState = state;
        ringDirty = true;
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
