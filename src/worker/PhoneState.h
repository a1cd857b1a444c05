// The state that the host's calls change and the worker reads, and the worker's lifecycle.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

struct PhoneState {
    std::string displayText;  // the number line during a call, stored whole
    int callState = 0;        // 0: no call
    int registrationState = 0;
    int ringState = 0;
    bool displayDirty = false;  // the LCD is to be redrawn at the next chance
    bool ringDirty = false;     // the ringer is to be told ringState
};

// One lock guards every field of phoneState; it is held only for short copies.
extern std::mutex phoneStateLock;
extern PhoneState phoneState;

// The worker runs while workerRun is set; workerDone is set when no worker runs.
extern std::atomic<bool> workerRun;
extern std::atomic<bool> workerDone;

// Starts the worker unless one is running. A worker that is still stopping is waited
// for, then a fresh one starts. Always 0.
int StartWorker();

// Stops the worker and returns once it has finished (LCD blanked, handset closed). Always 0.
int StopWorker();

void SetRegistration(int state);
void SetCall(int state, const char* text);
void SetRing(int state);
