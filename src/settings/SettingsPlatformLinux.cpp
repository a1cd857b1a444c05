#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "settings/SettingsPlatform.h"

const char kPathSeparator = '/';

namespace {

// An object inside the library: its address leads to the library's file.
const char moduleMarker = 0;

}  // namespace

std::string GetModulePath() {
    Dl_info info{};
    if (dladdr(&moduleMarker, &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0') {
        return std::string();
    }
    char* resolved = realpath(info.dli_fname, nullptr);
    if (resolved == nullptr) {
        return std::string();
    }
    std::string path(resolved);
    std::free(resolved);
    return path;
}

MoveResult MoveIntoPlace(const std::string& from, const std::string& to) {
    // Open files never stand in a rename's way here.
    return std::rename(from.c_str(), to.c_str()) == 0 ? MoveResult::Moved : MoveResult::Failed;
}

void PauseBeforeRetry(unsigned ms) {
    usleep(ms * 1000u);
}
