#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/PlatformTime.h"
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

unsigned ProcessNumber() {
    return static_cast<unsigned>(getpid());
}

// Open files never stand in the way of a rename, an open or a removal here: nothing is
// ever busy.

OpenedFile OpenToRead(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file != nullptr) {
        return {file, FileResult::Done};
    }
    return {nullptr,
            errno == ENOENT || errno == ENOTDIR ? FileResult::Missing : FileResult::Failed};
}

OpenedFile CreateToWrite(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return {nullptr, errno == EEXIST ? FileResult::Taken : FileResult::Failed};
    }
    std::FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        close(fd);
        unlink(path.c_str());
        return {nullptr, FileResult::Failed};
    }
    return {file, FileResult::Done};
}

FileResult MoveIntoPlace(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? FileResult::Done : FileResult::Failed;
}

FileResult RemoveFile(const std::string& path) {
    if (unlink(path.c_str()) == 0) {
        return FileResult::Done;
    }
    return errno == ENOENT ? FileResult::Missing : FileResult::Failed;
}

void PauseBeforeRetry(unsigned ms) {
    SleepMilliseconds(ms);
}
