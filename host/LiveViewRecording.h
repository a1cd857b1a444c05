// The live session written down as a script (--record), through the Recorder: the
// command line that replays it, each command as it is given, and what reached the host
// and the handset in between.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "Host.h"
#include "LiveViewModel.h"
#include "Recorder.h"

class LiveRecording {
  public:
    // Starts writing the session to path, and has model keep its notes for it; false,
    // with error saying why, when the file cannot be written or exists and force is not
    // given.
    bool Start(const std::string& path, bool force, const HostOptions& options, LiveModel& model,
               std::string& error);

    // Whether a session is being written.
    bool Started() const { return recorder != nullptr; }

    // A command atMs milliseconds into the session, with the worker's ticks ended so far.
    void Command(int64_t atMs, int64_t ticks, const std::string& line);

    // What model noted since the last call.
    void WriteNotes(LiveModel& model);

  private:
    std::ofstream file;
    std::unique_ptr<Recorder> recorder;
};
