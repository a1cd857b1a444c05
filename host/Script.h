// Scripted mode: one command a line in, one event a line out.
#pragma once

#include <iosfwd>
#include <string>

#include "Host.h"

struct ScriptOptions {
    HostOptions host;
    bool hex = false;  // also print every report in hex
};

// Runs the script; returns the process's exit code (0, or 2 for a bad line).
int RunScript(std::istream& input, const ScriptOptions& options);
