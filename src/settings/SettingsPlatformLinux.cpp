#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "settings/SettingsPlatform.h"

const char kPathSeparator = '/';

namespace {

// An object inside the library: its address leads to the library's file.
const char moduleMarker = 0;

// A line of /proc/self/maps: "start-end perms offset dev inode   path". True when its
// range holds address and it names a file; shown is then the path as the kernel shows it.
bool MappingHolds(const std::string& line, uintptr_t address, std::string& shown) {
    char* end = nullptr;
    const unsigned long long start = std::strtoull(line.c_str(), &end, 16);
    if (*end != '-') {
        return false;
    }
    const unsigned long long stop = std::strtoull(end + 1, &end, 16);
    if (address < start || address >= stop) {
        return false;
    }
    const size_t slash = line.find('/', static_cast<size_t>(end - line.c_str()));
    if (slash == std::string::npos) {
        return false;
    }
    shown = line.substr(slash);
    return true;
}

bool Names(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// The kernel writes a line end in a path as "\012" and marks a file that is no longer
// there with " (deleted)"; either could also be part of a real name, so the forms that
// name a file come first. A library that was deleted (replaced by an update, as a rule)
// keeps the path it had, so that its settings still lie beside it.
std::string LibraryFile(const std::string& shown) {
    static const char kDeleted[] = " (deleted)";
    const size_t deletedLength = sizeof(kDeleted) - 1;
    std::vector<std::string> forms = {shown};
    if (shown.size() > deletedLength &&
        shown.compare(shown.size() - deletedLength, deletedLength, kDeleted) == 0) {
        forms.push_back(shown.substr(0, shown.size() - deletedLength));
    }
    for (size_t i = 0, n = forms.size(); i < n; ++i) {
        std::string decoded;
        for (size_t at = 0; at < forms[i].size(); ++at) {
            if (forms[i].compare(at, 4, "\\012") == 0) {
                decoded += '\n';
                at += 3;
            } else {
                decoded += forms[i][at];
            }
        }
        if (decoded != forms[i]) {
            forms.push_back(decoded);
        }
    }
    for (const std::string& form : forms) {
        if (Names(form)) {
            return form;
        }
    }
    return forms.back();
}

}  // namespace

// The kernel's list of this process's mappings, rather than the loader's records: the
// loader takes its lock to read them, and an unloading host holds that lock while it
// waits for the worker, which may be inside a host callback that reads the settings.
std::string GetModulePath() {
    const uintptr_t marker = reinterpret_cast<uintptr_t>(&moduleMarker);
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    std::string line;
    std::string shown;
    bool found = false;
    char chunk[4096];
    ssize_t got = 0;
    while (!found && (got = read(fd, chunk, sizeof(chunk))) > 0) {
        for (ssize_t i = 0; i < got && !found; ++i) {
            if (chunk[i] != '\n') {
                line += chunk[i];
                continue;
            }
            found = MappingHolds(line, marker, shown);
            line.clear();
        }
    }
    close(fd);
    return found ? LibraryFile(shown) : std::string();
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
    usleep(ms * 1000u);
}
