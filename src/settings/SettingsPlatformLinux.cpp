#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "settings/SettingsPlatform.h"

const char kPathSeparator = '/';

namespace {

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
    if (Names(shown)) {
        return shown;
    }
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
    // Code lies in the library's file as mapped, wherever the linker puts data.
    const uintptr_t marker = reinterpret_cast<uintptr_t>(&GetModulePath);
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    std::string line;
    line.reserve(256);
    std::string shown;
    bool found = false;
    char chunk[4096];
    ssize_t got = 0;
    while (!found && ((got = read(fd, chunk, sizeof(chunk))) > 0 || (got < 0 && errno == EINTR))) {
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

namespace {

FileResult WhyNot(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return FileResult::Missing;
        case EACCES:
        case EPERM:
        case EROFS:
            return FileResult::Denied;
        default:
            return FileResult::Failed;
    }
}

// An access list beyond the mode, which a new file would not get.
bool HasAccessList(const std::string& path) {
    return getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
}

std::FILE* Stream(int fd, const char* mode) {
    std::FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

}  // namespace

OpenedFile OpenToRead(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {nullptr, WhyNot(errno)};
    }
    std::FILE* file = Stream(fd, "r");
    return {file, file != nullptr ? FileResult::Done : FileResult::Failed};
}

SaveTarget ExamineSaveTarget(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        const int error = errno;
        struct stat link {};
        if (error == ENOENT && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            // A link whose target is not there yet: writing through it makes the target.
            return {FileResult::Missing, std::string()};
        }
        return {WhyNot(error), error == ENOENT ? path : std::string()};
    }
    if (!S_ISREG(status.st_mode)) {
        return {FileResult::Failed, std::string()};
    }
    // The owner's choice stands: a file that the user may not write is not replaced by
    // one that the folder lets them make.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return {WhyNot(errno), std::string()};
    }
    if (status.st_nlink > 1 || HasAccessList(path)) {
        return {FileResult::Done, std::string()};
    }
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return {FileResult::Done, std::string()};
    }
    std::string target(resolved);
    std::free(resolved);
    return {FileResult::Done, target};
}

OpenedFile CreateTemporary(const std::string& path, const std::string& replaced) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return {nullptr, errno == EEXIST ? FileResult::Taken : WhyNot(errno)};
    }
    // The lock tells other saves that this file is being written. A save that found the
    // file before it was locked may hold the lock or have removed the file: then its name
    // is passed over. A file system that keeps no locks makes other saves leave the file
    // alone.
    struct stat own {};
    if ((flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || fstat(fd, &own) != 0 ||
        own.st_nlink == 0) {
        close(fd);
        return {nullptr, FileResult::Taken};
    }
    struct stat old {};
    if (!replaced.empty() && stat(replaced.c_str(), &old) == 0) {
        // The owner first: changing it may clear the mode's set-id bits. A user who may
        // not give the file the old one's owner gets a rewrite in place instead.
        const bool owned = (own.st_uid == old.st_uid && own.st_gid == old.st_gid) ||
                           fchown(fd, old.st_uid, old.st_gid) == 0;
        if (!owned || fchmod(fd, old.st_mode & 07777) != 0) {
            const int error = errno;
            close(fd);
            unlink(path.c_str());
            return {nullptr, owned ? WhyNot(error) : FileResult::Denied};
        }
    }
    std::FILE* file = Stream(fd, "w");
    if (file == nullptr) {
        unlink(path.c_str());
        return {nullptr, FileResult::Failed};
    }
    return {file, FileResult::Done};
}

FileResult MoveIntoPlace(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? FileResult::Done : FileResult::Failed;
}

OpenedFile OpenToRewrite(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        const FileResult why = WhyNot(errno);
        return {nullptr, why == FileResult::Missing ? FileResult::Failed : why};
    }
    std::FILE* file = Stream(fd, "w");
    return {file, file != nullptr ? FileResult::Done : FileResult::Failed};
}

bool CutAtPosition(std::FILE* file) {
    if (std::fflush(file) != 0) {
        return false;
    }
    const off_t end = lseek(fileno(file), 0, SEEK_CUR);
    return end >= 0 && ftruncate(fileno(file), end) == 0;
}

FileResult RemoveFile(const std::string& path) {
    if (unlink(path.c_str()) == 0) {
        return FileResult::Done;
    }
    return errno == ENOENT ? FileResult::Missing : FileResult::Failed;
}

FileResult RemoveAbandoned(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT ? FileResult::Missing : FileResult::Failed;
    }
    // Locked: a save is writing it. Unlocked and still under its name: no save will
    // write it any more, and none can make a new file of that name before it goes.
    FileResult result = FileResult::Busy;
    struct stat opened {};
    struct stat named {};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        result = fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
                         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino
                     ? RemoveFile(path)
                     : FileResult::Missing;
    }
    close(fd);
    return result;
}

std::vector<std::string> FilesBeginningWith(const std::string& prefix) {
    const size_t slash = prefix.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
    const std::string start = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    std::vector<std::string> paths;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return paths;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, start.size(), start) == 0) {
            paths.push_back(slash == std::string::npos ? name : folder + name);
        }
    }
    closedir(dir);
    return paths;
}

// A rename replaces a file that others have open, and they read on in the old one.
SettingsTurn::SettingsTurn(const std::string& /*path*/, unsigned /*ms*/) : held(true) {}

SettingsTurn::~SettingsTurn() = default;
