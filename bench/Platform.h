// What the benchmark asks of the system, one implementation per platform: the
// process's own CPU time and context switches, another process's CPU time, and where
// the shipped library is.
#pragma once

#include <string>

struct ProcessCounters {
    double cpuSeconds = 0;        // user and system time of every thread
    double contextSwitches = -1;  // voluntary and involuntary, every thread; -1: unknown
};

// Under Wine a program cannot learn its own Linux process id, and /proc/self there is
// the Wine server (which opens files for it): the caller hands the id in.
void SetLinuxProcessId(long pid);

ProcessCounters ReadProcessCounters();

// The name of the file /proc/<pid>/<name> of the Linux machine, as this program reaches
// it: natively as it is, under Wine through drive Z:, which is the Linux root.
std::string LinuxProcFile(long pid, const char* name);

// The folder of this program, with its separator at the end.
std::string ProgramDirectory();

// The file name of the shipped library on this platform.
const char* PluginFileName();
