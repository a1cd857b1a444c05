// The state that the host's calls change and the worker takes its work from. One lock
// guards it, held only for short copies and flag changes: never across a device call,
// a sleep, a log line or a host callback.
//
// A worker that waits over several idle ticks at once watches the state: the first
// change raised while it watches wakes its clock (Clock::Wake, which ends the wait as a
// stop does), and the worker, told by EndWatch that the wake was a change, clears it and
// takes the change at the next tick boundary. Only the watching worker's clock is
// touched, under the lock, so a clock is never woken once its watch has ended.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "worker/HandsetProtocol.h"

class Clock;

// What the display stage draws, copied out under the lock.
struct DisplayWork {
    int callState = 0;
    int registrationState = 0;
    char text[handset::kNumberPositions + 1] = {};  // what the number line can show
};

class PhoneState {
  public:
    // The host's side. Each sets a value and raises its change flag together.
    void SetRegistration(int state);
    void SetCall(int state, const char* text);  // a null text is the empty text
    void SetRing(int state);                    // raises nothing when state is unchanged

    // The display stage's work: true when a frame is due on this tick (the host changed
    // something, or no call is on and tickCount is a multiple of
    // schedule::kClockRedrawEveryTicks). Clears the change flag before the frame is
    // written, so a failed write does not bring it back.
    bool TakeDisplayWork(uint32_t tickCount, DisplayWork& work);

    // The ring stage's work: true, with the state to send, when it has changed since the
    // last report. Clears the change flag before the report is written.
    bool TakeRingWork(int& ringState);

    // The ring report last taken reached the handset.
    void RingReportDelivered();

    // A handset that was opened again shows and does what the host last asked for, even
    // if the write that failed had consumed the change: the display is redrawn, and the
    // ring state is sent again while it rings or when the last ring report may not have
    // reached the handset.
    void HandsetReopened();

    // The worker's side of a long wait: false, and no watch, when a change is raised
    // already; else the next change wakes clock once. EndWatch ends the watch and says
    // whether a change woke the clock meanwhile.
    bool WatchChanges(Clock& clock);
    bool EndWatch();

  private:
    std::mutex lock;
    std::string displayText;  // the number line during a call, stored whole
    int callState = 0;        // 0: no call
    int registrationState = 0;
    int ringState = 0;
    bool displayDirty = false;  // the LCD is to be redrawn at the next chance
    bool ringDirty = false;     // the ringer is to be told ringState
    // The last ring report taken was written. Until the first one the ringer is silent,
    // as the host's ring state is.
    bool ringReportDelivered = true;
    Clock* watcher = nullptr;  // the clock a change wakes, while a worker watches
    bool watchWoken = false;   // a change woke the watcher

    void Changed();  // under the lock: wakes the watcher, once
};
