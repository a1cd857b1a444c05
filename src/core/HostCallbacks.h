// The host's stored callbacks and the two calls through which the plug-in reaches the host.
#pragma once

#include "core/HostInterface.h"

struct HostCallbacks {
    void* cookie = nullptr;
    LogCallback lpLog = nullptr;
    ConnectCallback lpConnect = nullptr;
    KeyCallback lpKey = nullptr;
};

// Replaces the stored set as a whole.
void StoreHostCallbacks(const HostCallbacks& callbacks);

// A finished line to the host's lpLog, on the calling thread; dropped while none is set.
void HostLog(const char* text);

// A key event to the host's lpKey, on the calling thread; dropped while none is set.
void HostKey(int keyCode, int state);
