// Starting and stopping the one worker thread: every rule about it lives in
// WorkerLifecycle.cpp, which alone knows whether a worker runs.
//
// - At most one worker runs at any time.
// - StopWorker on a host thread returns once the worker has blanked the LCD, closed the
//   handset and left the plug-in's code. The stop wakes the worker's clock, which ends
//   the wait it is in at once, except a wait on the handset through hidapi on Linux,
//   which runs out its time (at most schedule::kInputTimeoutMs and kTickSleepMs together,
//   150 ms, as long as a stop waited for the rest of a tick before). A write under way is not
//   cut: a stop takes at most two write bounds and that wait, whatever the handset does
//   (the stop cuts the writes left in the tick but the one under way, and a handset that
//   took that one gets the blank frame within a bound of its own; one whose write was
//   given up is closed unblanked), plus whatever the host's own callbacks hold the worker
//   for.
// - A host callback runs on the worker. Its StopWorker only asks the worker to stop,
//   which it does once the callback has returned; a StartWorker right after it takes
//   the stop back, unless a host thread is stopping the worker meanwhile: that stop
//   wins, and the callback's StartWorker starts nothing.
// - StartWorker on a host thread while a worker is stopping waits for it (as long as a
//   stop takes), then starts a fresh one.
// - Once StopWorker on a host thread has returned, the worker's thread has ended, so an
//   unload right after it unloads the library. On Windows the thread holds a reference
//   to the library until its end, which the system may hold back while it ends a write
//   the thread gave up: StopWorker waits for it at most schedule::kThreadEndWaitMs more,
//   and past that the library stays loaded, with this load's state, until the thread
//   has gone.
// - A library that is unloaded while its worker finishes a stop (asked for from a
//   callback) does not go while the worker's thread runs its code: on Linux the unload
//   waits for the thread, on Windows the thread's reference holds the library until the
//   thread has left it. A process that ends while a worker runs leaves the state it uses
//   in place, since it is never destroyed.
// - The host must stop the worker before it unloads the library. A worker that still
//   runs then is left alone: on Windows its reference keeps the library loaded, with the
//   state of that load, until the worker is stopped (a later load is the same library);
//   on Linux its thread would run code that is gone.
// - StartWorker while a worker runs keeps that worker, with the environment it was
//   started with: the new environment is not used.
// - A thread that cannot be created leaves no worker: StartWorker still returns 0, and
//   the host hears nothing of it.
// - StopWorker with no worker returns at once.
// - Both wait for a stopping worker on the signal it gives as it ends, then for its
//   thread to end; no lock is held meanwhile, and neither has a time-out of its own.
#pragma once

#include "worker/WorkerEnvironment.h"

class PhoneState;

// Starts a worker on phone's state with this environment, unless one is running (see
// above: the running one keeps its own). phone and what the environment points to must
// outlive the worker: they are never destroyed for the exported entry points. Always 0.
int StartWorker(PhoneState& phone, const WorkerEnvironment& environment);

// Stops the worker (see above). Always 0.
int StopWorker();
