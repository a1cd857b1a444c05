// Starting and stopping the one worker thread. At most one worker runs at a time.
#pragma once

#include <atomic>

#include "worker/WorkerEnvironment.h"

class PhoneState;

// The worker runs while workerRun is set; workerDone is set when no worker runs.
extern std::atomic<bool> workerRun;
extern std::atomic<bool> workerDone;

// Starts a worker on phone's state with this environment, unless one is running. A
// worker that is still stopping is waited for, then a fresh one starts. phone and what
// the environment points to must outlive the worker. Always 0.
int StartWorker(PhoneState& phone, const WorkerEnvironment& environment);

// Stops the worker and returns once it has finished (LCD blanked, handset closed) and its
// thread runs none of the plug-in's code any more. Called from a host callback on the
// worker thread itself, it returns at once and the worker ends after the callback.
// Always 0.
int StopWorker();

// The worker's last act: no worker runs any more.
void WorkerEnded();
