/*
 * Reads the process's CPU clock, its getrusage counts and its /proc/self/exe link from the kernel,
 * with no state kept between calls; a reading that fails leaves its counter at the default, 0
 * seconds or -1 switches.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <string>

#include "bench/Platform.h"

void SetLinuxProcessId(long) {
    // Natively the process counts its own threads.
}

ProcessCounters ReadProcessCounters() {
    ProcessCounters counters;
    timespec cpu{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu) == 0) {
        counters.cpuSeconds = static_cast<double>(cpu.tv_sec) + cpu.tv_nsec / 1e9;
    }
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        counters.contextSwitches = static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
    }
    return counters;
}

std::string LinuxProcFile(long pid, const char* name) {
    return "/proc/" + std::to_string(pid) + "/" + name;
}

std::string ProgramDirectory() {
    char path[PATH_MAX] = {};
    // readlink writes no terminating null, so the string is built from the returned length
    // instead.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) {
        return "./";
    }
    const std::string full(path, static_cast<size_t>(n));
    return full.substr(0, full.find_last_of('/') + 1);
}

const char* PluginFileName() {
    return "PhoneVK71.so";
}
