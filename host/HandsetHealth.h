// What the plug-in's log lines say about the handset's link, for the live view: a
// handset that stops answering is closed by the plug-in and tried again on its open
// schedule, which from the log alone looks like a handset that comes and goes. This
// keeps since when it has been closed, why, when the plug-in tries next, and says when
// it opened it again. Pure: the times are given.
#pragma once

#include <cstdint>
#include <string>

class HandsetHealth {
  public:
    // A log line of the plug-in at nowMs (milliseconds since midnight, local time); the
    // line the view's log should add for it, or empty.
    std::string OnLog(const std::string& line, int64_t nowMs);

    // Whether the plug-in has closed the handset after it stopped answering and not yet
    // opened it again.
    bool Closed() const { return closed; }

    // The state at nowMs in a few words for the view's handset line ("STOPPED ANSWERING
    // 10:02:03, closed, next try within 4 s"), or empty while all is well.
    std::string Status(int64_t nowMs) const;

    // HH:MM:SS of a time of day in milliseconds.
    static std::string TimeOfDay(int64_t ms);

  private:
    bool closed = false;
    bool stalled = false;  // closed after a write timed out, not after a failure
    int64_t sinceMs = 0;
    // The next try's latest time, or after a failed try its time: tries keep their
    // interval, but a closing comes anywhere between two of them.
    int64_t nextTryMs = 0;
    bool nextTryKnown = false;
    int tries = 0;
};
