// What the live view knows: what the plug-in has told the host and the handset (kept as
// it arrives, on the plug-in's thread), and the handset's own state that the person at
// the keyboard changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "HandsetHealth.h"
#include "Host.h"
#include "sim/HandsetDecoder.h"

// What the plug-in has told the host and the handset, for drawing.
class LiveModel final : public HostEvents {
  public:
    // What reached the host and the handset, in the order it came, for a recording.
    struct Note {
        std::string event;  // "key 12 0", "log ..."; empty for a report
        HandsetView report;
    };

    // Keeps notes from now on, for TakeNotes.
    void KeepNotes();
    std::vector<Note> TakeNotes();

    void Log(const std::string& line) override;

    // What the host itself has to say, such as a handset command that failed.
    void HostLine(const std::string& line) { Add("host " + line); }

    // Whether the plug-in has opened the handset since the last call.
    bool TakeOpened();
    // Whether the plug-in has closed the handset after a failure and not yet opened it.
    bool HandsetClosed();

    void Key(int keyCode, int state) override;
    void Report(const VirtualHidBus::Report& report) override;

    // The handset was unplugged: its LCD goes dark and its ringer silent until the
    // plug-in sends it frames again.
    void ForgetHandset();

    struct Snapshot {
        HandsetView lcd;
        bool haveFrame;
        bool ringing;
        std::deque<std::string> feed;
        std::string health;  // the handset's link when the plug-in closed it; empty if well
    };
    Snapshot Take();

    // Milliseconds since local midnight, now.
    static int64_t TimeOfDayMs();

    // The key events that arrived since the last call, for the host's own thread: the
    // softphone answers them there rather than inside the plug-in's callback.
    struct KeyEvent {
        int keyCode;
        int state;
    };
    std::vector<KeyEvent> TakeKeys();

  private:
    void Keep(const Note& note);
    void Add(const std::string& line);

    std::mutex lock;
    HandsetView lcd;  // dark until the first frame arrives
    bool haveFrame = false;
    bool ringing = false;
    std::deque<std::string> feed;
    std::deque<KeyEvent> keys;
    bool opened = false;
    HandsetHealth health;
    bool keepNotes = false;
    std::deque<Note> notes;
};

// The handset's own state: the hook, the USB cable, and whether it takes the reports
// it is sent.
struct HandsetSide {
    bool lifted = false;
    bool plugged = true;
    bool holdingWrites = false;
    uint8_t heldKey = 0;
    std::chrono::steady_clock::time_point releaseAt;
};
