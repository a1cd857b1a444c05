#include "Interrupt.h"

#include <algorithm>
#include <thread>

bool SleepUnlessInterrupted(std::chrono::milliseconds duration) {
    // Slices short enough that Ctrl-C feels immediate; a handler cannot wake a sleep.
    constexpr std::chrono::milliseconds kSlice(50);
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!Interrupted()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        std::this_thread::sleep_for(std::min(left, kSlice));
    }
    return false;
}
