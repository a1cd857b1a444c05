// The handset worker layer: the phone state that the host's calls change, the one worker
// thread that owns the handset, and the handset's protocol. It uses the core and hid
// layers; the plug-in's entry points above it start and stop it.
//
// This header: one run of the worker, tick by tick, the only place that waits, reads and
// writes. The thread that runs it (CommThread) and its start and stop live in
// WorkerLifecycle.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "hid/HidResult.h"
#include "worker/WorkerEnvironment.h"

class HidDevice;
class PhoneState;
struct ButtonChange;
struct HookChange;

// One run of the worker, tick by tick. CommThread drives it on the worker thread; tests
// drive it directly, in virtual time.
class HandsetTicker {
  public:
    // Creates the device object, closed, and logs the start line. run is the flag that
    // the worker's owner clears to stop it: once it is cleared, a tick writes nothing
    // more than the write under way. Null for a worker that is only stopped between
    // ticks.
    HandsetTicker(PhoneState& phone, const WorkerEnvironment& environment,
                  uint32_t firstTickCount = 0, const std::atomic<bool>* run = nullptr);
    ~HandsetTicker();
    HandsetTicker(const HandsetTicker&) = delete;
    HandsetTicker& operator=(const HandsetTicker&) = delete;

    // One tick: open the handset on schedule, or run the display, ring and input
    // stages; then count the tick and wait for the next. The ticks that passed: 1, or up
    // to maxTicks idle ticks that pass in one wait: while the handset is closed, those
    // until the next open attempt; while it is open, where a wake ends a wait on it
    // (HidDevice::ReadEndsAtWake), those until the next clock redraw. In such an open
    // wait a change of the host's wakes the clock (PhoneState::WatchChanges) and is taken
    // at the head of the next tick, and a report is taken as the input stage of the tick
    // it falls in would have taken it, so that every tick keeps its time and its work.
    //
    // How the waits end. Each lasts at most its time (schedule.h) and may end early:
    // - while the handset is open, the pause that ends a tick and the ring pauses read
    //   every input report that comes and decode it at once, then go on to their time;
    //   the input stage waits for one report, as it always did, and while none comes it
    //   and the pause after it are one wait;
    // - a stop (the clock's wake) ends each of them at once, where the platform lets a
    //   wait on the handset end at it: on Windows it does; through hidapi on Linux it
    //   cannot, and a stop waits for the rest of that wait (at most kInputTimeoutMs and
    //   kTickSleepMs together, as a stop waited for the rest of the tick before);
    // - while the handset is closed (also on the tick that opened it) the worker only
    //   waits on the clock, which a stop ends on every platform.
    // A read that fails inside a pause is told at the input stage, as if it had been
    // that stage's read, so a failing handset gives the log lines it always gave.
    uint32_t Tick(uint32_t maxTicks = UINT32_MAX);

    // Blanks the LCD when the handset is open, which means that its last write was taken,
    // within a write bound of its own; closes the handset and releases the device.
    void Shutdown();

  private:
    void OpenHandset();
    // The display, ring and input stages; the idle ticks that passed after this one in
    // its wait for input.
    uint32_t RunStages(uint32_t maxTicks);
    // How many idle ticks after this one its wait for input may cover, watching the phone
    // state for a change when there are any.
    uint32_t IdleTicksAhead(uint32_t maxTicks);
    // A pause inside a tick: listens to the handset when it is open.
    void Pause(uint32_t ms);
    // Reads and decodes every input report until the clock reaches deadline, or a stop.
    void ListenUntil(uint64_t deadline);
    // The report read: the reference, or a change of the key and hook bytes.
    void Decode(const uint8_t* report);
    // Whether the owner has cleared run.
    bool StopAsked() const;
    // One output report, bounded by schedule::kWriteTimeoutMs.
    HidResult Write(const uint8_t* payload);
    // Closes the handset after a failed transfer; the open schedule takes over.
    void CloseAfterFailure();

    // The display stage: writes a frame when one is due. Ok when nothing was written or
    // the write succeeded, else the write's result.
    HidResult UpdateDisplay();
    // The ring stage: writes the ring report when the ring state has changed.
    HidResult UpdateRing();
    // Reports a change of the key byte and of the hook byte, in that order.
    void UpdateButtons(uint8_t buttons);
    void UpdateHook(uint8_t hook);
    // The first report after an opening: the reference for both bytes, except that after
    // a reopening a key the host holds down is released when the report does not hold
    // it, and the hook is told when it moved while the handset was closed.
    void TakeReference(const uint8_t* report);
    void ReportButtons(const ButtonChange& change);
    void ReportHook(const HookChange& change);

    PhoneState& phone;
    Clock& clock;
    std::unique_ptr<HidDevice> device;
    bool connected = false;
    bool inputSeen = false;
    bool readFailed = false;  // a read in a pause failed; the input stage tells it
    uint64_t tickEnd = 0;     // where the pause that ends an open tick ends
    uint8_t prevButtons = 0;
    uint8_t prevHook = 0;
    // A report has been read since the worker started: prevHook is the hook byte the host
    // last knows of, reported or found by the first reference.
    bool hookKnown = false;
    // The raw code of the key the host last heard go down and not up; 0 for none.
    uint8_t keyKnown = 0;
    uint32_t tickCount = 0;
    const std::atomic<bool>* run;
};
