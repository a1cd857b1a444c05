// Ctrl-C for the host's modes that have no terminal of their own (the scripted mode and
// the self-test): once caught, an interrupt no longer ends the process on the spot but
// is noticed at the next command or within a wait, so that the run disconnects the
// plug-in and says so before it exits (with 130, a shell's code for an interrupt).
// The live view keeps its terminal's own handling. One process-wide flag, set by the
// platform's handler (a signal on Linux, a console control handler on Windows), never
// cleared: a run that was interrupted ends.
#pragma once

#include <chrono>

// From now on Ctrl-C (on Linux also SIGTERM and a closed terminal) sets the flag.
void CatchInterrupts();

bool Interrupted();

// Sleeps for duration, or less when an interrupt comes; false when it did.
bool SleepUnlessInterrupted(std::chrono::milliseconds duration);

constexpr int kInterruptedExitCode = 130;
