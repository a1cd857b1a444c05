// The worker's timing, in one place: how long a tick sleeps and waits for the handset,
// and how often it tries to open it and redraws the clock.
#pragma once

#include <cstdint>

namespace schedule {

// The pause that ends every tick.
constexpr uint32_t kTickSleepMs = 50;
// How long a tick waits for an input report. It bounds the tick, so that a change of
// state or a stop is seen within about one tick even when the handset sends nothing.
constexpr uint32_t kInputTimeoutMs = 100;
// How long an output report may wait for the handset to take it. A handset that holds
// it longer has stopped answering: it is closed. The blank frame of a stop has one such
// bound of its own, after the write under way, so that Disconnect takes at most two.
constexpr uint32_t kWriteTimeoutMs = 1000;
// The pauses before and after a ring report.
constexpr uint32_t kRingPauseMs = 30;
// A closed handset is tried on every tick whose count is a multiple of this: about
// every 5 s.
constexpr uint32_t kOpenEveryTicks = 100;
// While no call is on, the clock is redrawn on every tick whose count is a multiple of
// this.
constexpr uint32_t kClockRedrawEveryTicks = 4;
// How often a stop looks whether the worker has finished.
constexpr uint32_t kStopPollMs = 50;
// How long a stop waits for the thread of a finished worker to end. It has only its last
// instructions left, unless the system first ends the transfers that the thread started
// (Windows cancels them when a thread ends, and a driver may take its time over a write
// given up): past this the stop returns, and the thread's own reference keeps the
// library loaded until the thread has gone.
constexpr uint32_t kThreadEndWaitMs = 100;

}  // namespace schedule
