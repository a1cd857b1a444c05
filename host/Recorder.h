// A live session written down as a script that --script replays: the commands in the
// order they were given, with a `wait MS` line for the real time between two of them.
// What happened in between is noted in comment lines in the scripted mode's own words
// (`# key 12 0`, `# report ring on`), so that a replay can be held against it. When the
// worker's ticks are known, each wait is preceded by `# ticks N`, the ticks it took,
// for turning the session into a scenario in virtual time.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "sim/HandsetDecoder.h"

class Recorder {
  public:
    // replay: the command line that replays the session, for its first line.
    Recorder(std::ostream& out, const std::string& replay);

    // A command given atMs milliseconds into the session, when the worker had ended
    // ticks ticks in all (negative when that is not known).
    void Command(int64_t atMs, int64_t ticks, const std::string& line);

    // The line that holds the handset's writes (hold) or lets them go, as the scripted
    // mode reads it: `hold write`, or `heal`, which also ends the handset's failures
    // (a live session starts none, so its replay ends nothing more).
    static const char* HoldLine(bool hold);

    // Something that reached the host, such as "key 12 0" or "log VK-71 connected".
    void Note(const std::string& event);

    // A report the handset received. Clock frames are left out, since they show the time
    // of day and differ in every run, and so is a display frame that repeats the one
    // before it (the idle redraw of a display text).
    void NoteReport(const HandsetView& view);

  private:
    std::ostream& out;
    int64_t lastMs = 0;
    int64_t lastTicks = 0;
    std::string lastDisplay;
};
