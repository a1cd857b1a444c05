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

// CPU time of a Linux process by its id (under Wine, a process outside it such as the
// wineserver); -1 when it cannot be read.
double LinuxProcessCpuSeconds(long pid);

// The folder of this program, with its separator at the end.
std::string ProgramDirectory();

// The file name of the shipped library on this platform.
const char* PluginFileName();
