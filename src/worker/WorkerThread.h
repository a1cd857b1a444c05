// Thread creation, one implementation per platform.
#pragma once

// Starts body(context) on a new detached thread with the default stack size. False if
// the thread cannot be created.
bool CreateWorkerThread(void (*body)(void*), void* context);
