// The worker: the one thread that owns the handset.
#pragma once

#include <cstdint>
#include <memory>

class Clock;
class HidDevice;

// One run of the worker, tick by tick. CommThread drives it on the worker thread;
// tests drive it directly, tick by tick, in virtual time.
class CommWorker {
  public:
    // Creates the device object, closed, and logs the start line.
    explicit CommWorker(Clock& clock, uint32_t firstTickCount = 0);
    ~CommWorker();
    CommWorker(const CommWorker&) = delete;
    CommWorker& operator=(const CommWorker&) = delete;

    // One tick: open the handset on schedule, or run the display, ring and input
    // stages; then count the tick and sleep.
    void Tick();

    // Blanks the LCD when the handset is open, closes it and releases the device.
    void Shutdown();

    uint32_t TickCount() const { return tickCount; }

  private:
    void OpenHandset();
    void RunStages();
    void Disconnected();

    Clock& clock;
    std::unique_ptr<HidDevice> device;
    bool connected = false;
    bool inputSeen = false;
    uint8_t prevButtons = 0;
    uint8_t prevHook = 0;
    uint32_t tickCount = 0;
};

// The worker thread's body: ticks while workerRun is set, then shuts down and sets
// workerDone as its last act.
int CommThread();
