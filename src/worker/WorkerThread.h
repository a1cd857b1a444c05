// Thread creation and the millisecond sleep, one implementation per platform.
#pragma once

#include <cstdint>
#include <ctime>

// Starts body on a new detached thread with the default stack size. False if the
// thread cannot be created.
bool CreateWorkerThread(int (*body)());

void SleepMilliseconds(uint32_t ms);

// The current local calendar time; false when it cannot be had.
bool CurrentLocalTime(std::tm& out);
