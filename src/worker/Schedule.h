// The worker's timing, in one place: how long a tick sleeps and waits for the handset,
// and how often it tries to open it and redraws the clock. Each wait here is the longest
// it lasts: while the handset is open, the pauses read and decode every input report as
// it comes and go on; a stop ends every wait at once, except a wait on the handset in
// the Linux build (hidapi has nothing to wait on with the stop), which runs out its time
// (worker/HandsetTicker.h).
#pragma once

#include <cstdint>

namespace schedule {

// The pause that ends every tick. While the handset is closed, the ticks until the next
// open attempt pass in one wait of as many pauses.
constexpr uint32_t kTickSleepMs = 50;
// How long a tick waits for an input report. It bounds the tick, so that a change of
// the host's state is seen within about one tick even when the handset sends nothing.
// While no report comes, this wait and the pause after it are one.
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
// this. Where a change of the host's can end a wait on the handset (Windows), the idle
// open ticks in between pass in one wait.
constexpr uint32_t kClockRedrawEveryTicks = 4;
// How long a stop waits for the thread of a finished worker to end. It has only its last
// instructions left, unless the system first ends the transfers that the thread started
// (Windows cancels them when a thread ends, and a driver may take its time over a write
// given up): past this the stop returns, and the thread's own reference keeps the
// library loaded until the thread has gone.
constexpr uint32_t kThreadEndWaitMs = 100;

}  // namespace schedule
