// The worker's thread, one implementation per platform. When the worker has stopped, the
// thread runs none of the plug-in's code any more once WaitForWorkerThread has returned,
// so the host may unload the library at once.
#pragma once

#include <cstdint>

// Starts body(context) on a new thread with the default stack size; thread is what
// WaitForWorkerThread takes. False if the thread cannot be created.
bool CreateWorkerThread(void (*body)(void*), void* context, uintptr_t* thread);

// Returns once the thread has ended, and lets go of it; at an unload, where the thread
// keeps the library loaded until its very end, only lets go of it.
void WaitForWorkerThread(uintptr_t thread, bool unloading);

// The calling thread's identity, never 0.
uint64_t CurrentThreadId();
