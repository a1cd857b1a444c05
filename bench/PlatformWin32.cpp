/*
 * Takes the process's CPU time and context switches from the Linux /proc files of its threads when
 * a process id was handed in, and otherwise from Windows' own process times. SetLinuxProcessId has
 * to come before ReadProcessCounters for the first way to be tried, as the id is kept in a
 * variable of this file. Both ways fill the same struct, and context switches stay at -1 on the
 * Windows way.
 */
#include <windows.h>

#include <fstream>
#include <string>

#include "bench/Platform.h"

namespace {

// Under Wine, drive Z: is the Linux root: the scheduler's counts of the process's
// threads, Wine's own included, are in /proc/<pid>/task.
long linuxProcessId = 0;

bool ReadTaskCounters(ProcessCounters& counters) {
    if (linuxProcessId <= 0) {
        return false;
    }
    const std::string folder = LinuxProcFile(linuxProcessId, "task\\");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    double nanoseconds = 0;
    double switches = 0;
    int tasks = 0;
    do {
        const std::string task = found.cFileName;
        if (task == "." || task == "..") {
            continue;
        }
        std::ifstream schedstat(folder + task + "\\schedstat");
        // The first number in schedstat is the thread's time on the CPU in nanoseconds. A thread
        // that ended after it was listed cannot be read and adds nothing.
        double run = 0;
        if (schedstat >> run) {
            nanoseconds += run;
            ++tasks;
        }
        std::ifstream status(folder + task + "\\status");
        std::string line;
        while (std::getline(status, line)) {
            // Matching from the start of the line keeps the two counts apart, since the second
            // name contains the first.
            if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0) {
                switches += std::stod(line.substr(24));
            } else if (line.compare(0, 27, "nonvoluntary_ctxt_switches:") == 0) {
                switches += std::stod(line.substr(27));
            }
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    // The counters are still untouched here, so the caller can fall back to the Windows times.
    if (tasks == 0) {
        return false;
    }
    counters.cpuSeconds = nanoseconds / 1e9;
    counters.contextSwitches = switches;
    return true;
}

// A FILETIME counts units of 100 ns in two halves: 10,000,000 units make 1 second.
double FileTimeSeconds(const FILETIME& time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return static_cast<double>(value.QuadPart) / 1e7;
}

}  // namespace

void SetLinuxProcessId(long pid) {
    linuxProcessId = pid;
}

ProcessCounters ReadProcessCounters() {
    ProcessCounters counters;
    if (ReadTaskCounters(counters)) {
        return counters;
    }
    // Not under Wine: Windows' own times, without the switches.
    FILETIME creation, exit, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) {
        counters.cpuSeconds = FileTimeSeconds(kernel) + FileTimeSeconds(user);
    }
    return counters;
}

std::string LinuxProcFile(long pid, const char* name) {
    return "Z:\\proc\\" + std::to_string(pid) + "\\" + name;
}

std::string ProgramDirectory() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string full = path;
    return full.substr(0, full.find_last_of('\\') + 1);
}

const char* PluginFileName() {
    return "PhoneVK71.dll";
}
