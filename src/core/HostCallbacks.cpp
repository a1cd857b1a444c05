#include "core/HostCallbacks.h"

#include <mutex>

namespace {

// The set is copied out under the lock and called outside it, so a callback never
// runs under the lock and never sees another set's cookie.
std::mutex callbacksLock;
HostCallbacks hostCallbacks;

HostCallbacks LoadHostCallbacks() {
    std::lock_guard<std::mutex> guard(callbacksLock);
    return hostCallbacks;
}

}  // namespace

void StoreHostCallbacks(const HostCallbacks& callbacks) {
    std::lock_guard<std::mutex> guard(callbacksLock);
    hostCallbacks = callbacks;
}

void HostLog(const char* text) {
    const HostCallbacks callbacks = LoadHostCallbacks();
    if (callbacks.lpLog != nullptr) {
        callbacks.lpLog(callbacks.cookie, text);
    }
}

void HostKey(int keyCode, int state) {
    const HostCallbacks callbacks = LoadHostCallbacks();
    if (callbacks.lpKey != nullptr) {
        callbacks.lpKey(callbacks.cookie, keyCode, state);
    }
}
