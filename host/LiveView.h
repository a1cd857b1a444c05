// The interactive view: what a person would see on the handset and on the host's side,
// redrawn in place, with the keyboard pressing the handset's keys.
#pragma once

#include <string>

#include "Host.h"

struct LiveViewOptions {
    bool tour = false;       // a short call plays by itself
    std::string recordPath;  // where to write the session as a script, if anywhere
    bool force = false;      // overwrite the file at recordPath if there is one
};

// Runs the view until the user quits (or the tour ends); returns the exit code.
int RunLiveView(const HostOptions& options, const LiveViewOptions& view);
