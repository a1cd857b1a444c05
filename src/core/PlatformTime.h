// The platform's time, one implementation per platform.
#pragma once

#include <cstdint>
#include <ctime>

void SleepMilliseconds(uint32_t ms);

// The current local calendar time; false when it cannot be had.
bool CurrentLocalTime(std::tm& out);
