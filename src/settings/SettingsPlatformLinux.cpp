#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "settings/SettingsPlatform.h"

const char kPathSeparator = '/';

namespace {

// What a line of /proc/self/maps says of one mapping:
// "start-end perms offset major:minor inode   path".
struct Mapping {
    unsigned long long start = 0;
    unsigned long long stop = 0;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
    std::string shown;  // the path as the kernel shows it
};

// True when the line names a file; mapping is then filled in.
bool ParseMapping(const std::string& line, Mapping& mapping) {
    unsigned long long offset = 0;
    int end = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %x:%x %llu %n", &mapping.start, &mapping.stop,
                    perms, &offset, &mapping.major, &mapping.minor, &mapping.inode, &end) < 7 ||
        end <= 0) {
        return false;
    }
    const size_t slash = line.find('/', static_cast<size_t>(end));
    if (slash == std::string::npos) {
        return false;
    }
    mapping.shown = line.substr(slash);
    return true;
}

// The kernel writes a line end in a path as "\012" and marks a file that is no longer
// there with " (deleted)"; either could also be part of a real name. The form whose file
// is the mapped one (same device and inode) wins; failing that (a file system that shows
// other numbers in the list than stat gives), the first form that names a file; failing
// that, a deleted library (replaced by an update, as a rule) keeps the path it had, so
// that its settings still lie beside it.
bool IsMapped(const std::string& form, const Mapping& mapping, bool& exists) {
    struct stat status {};
    exists = stat(form.c_str(), &status) == 0;
    return exists && major(status.st_dev) == mapping.major &&
           minor(status.st_dev) == mapping.minor && status.st_ino == mapping.inode;
}

std::string LibraryFile(Mapping& mapping) {
    static const char kDeleted[] = " (deleted)";
    const size_t deletedLength = sizeof(kDeleted) - 1;
    const std::string& shown = mapping.shown;
    bool exists = false;
    if (IsMapped(shown, mapping, exists)) {
        return std::move(mapping.shown);
    }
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
    const std::string* existing = nullptr;
    for (const std::string& form : forms) {
        if (IsMapped(form, mapping, exists)) {
            return form;
        }
        existing = existing == nullptr && exists ? &form : existing;
    }
    return existing != nullptr ? *existing : forms.back();
}

// The loader's record of the file that holds address, as the library was loaded (the
// program as it was started, for code linked into it); empty when none.
std::string LoaderFile(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return std::string();
    }
    if (info.dli_fname[0] == '/') {
        return info.dli_fname;
    }
    char* resolved = realpath(info.dli_fname, nullptr);
    std::string absolute = resolved != nullptr ? resolved : std::string();
    std::free(resolved);
    return absolute;
}

}  // namespace

std::string GetModulePath() {
    // Code lies in the library's file as mapped, wherever the linker puts data.
    const uintptr_t marker = reinterpret_cast<uintptr_t>(&GetModulePath);
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return LoaderFile(reinterpret_cast<const void*>(&GetModulePath));
    }
    std::string line;
    line.reserve(256);
    Mapping mapping;
    bool found = false;
    char chunk[4096];
    ssize_t got = 0;
    while (!found && ((got = read(fd, chunk, sizeof(chunk))) > 0 || (got < 0 && errno == EINTR))) {
        for (ssize_t i = 0; i < got && !found; ++i) {
            if (chunk[i] != '\n') {
                line += chunk[i];
                continue;
            }
            found = ParseMapping(line, mapping) && marker >= mapping.start && marker < mapping.stop;
            line.clear();
        }
    }
    close(fd);
    return found ? LibraryFile(mapping) : std::string();
}

bool FlushToDisk(intptr_t file) {
    // A file system that keeps nothing to flush (EINVAL) has nothing to lose either.
    return fsync(static_cast<int>(file)) == 0 || errno == EINVAL;
}

namespace {

bool WriteAllAt(int fd, const std::string& text, off_t at) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote =
            pwrite(fd, text.data() + done, text.size() - done, at + static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An access list beyond the mode, which a new file would not get.
bool HasAccessList(int fd) {
    return fgetxattr(fd, "system.posix_acl_access", nullptr, 0) > 0;
}

enum class Replaced { Done, Failed, NotHere };

// The text into the file under the saving name beside the settings file's target, which
// then takes its place. NotHere when no such file can stand in for the old one.
Replaced Replace(const std::string& path, const struct stat& old, const std::string& text,
                 const SettingsEnvironment& environment) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return Replaced::NotHere;
    }
    const std::string target(resolved);
    std::free(resolved);
    const std::string saving = target + kSavingSuffix;
    // Never through a link, and never a file with another name: only what this code made.
    const int fd =
        open(saving.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Replaced::NotHere;
    }
    struct stat own {};
    if (fstat(fd, &own) != 0 || !S_ISREG(own.st_mode) || own.st_nlink != 1) {
        close(fd);
        return Replaced::NotHere;
    }
    // The owner first: changing it may clear the mode's set-id bits. A user who may not
    // give the file the old one's owner gets a rewrite in place instead.
    if (((own.st_uid != old.st_uid || own.st_gid != old.st_gid) &&
         fchown(fd, old.st_uid, old.st_gid) != 0) ||
        fchmod(fd, old.st_mode & 07777) != 0) {
        close(fd);
        unlink(saving.c_str());
        return Replaced::NotHere;
    }
    const bool written = ftruncate(fd, 0) == 0 && WriteAllAt(fd, text, 0) && environment.flush(fd);
    if (close(fd) != 0 || !written || std::rename(saving.c_str(), target.c_str()) != 0) {
        unlink(saving.c_str());
        return Replaced::Failed;
    }
    // The move reaches the disk with the folder. A folder the user may not read cannot be
    // opened to flush it: the move stands, as the system writes it.
    const std::string folder = target.substr(0, target.rfind('/') + 1);
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return Replaced::Done;
    }
    const bool flushed = environment.flush(folderFd);
    close(folderFd);
    return flushed ? Replaced::Done : Replaced::Failed;
}

}  // namespace

bool ReadSettingsFile(const std::string& path, const SettingsEnvironment& /*environment*/,
                      std::string& text) {
    // A move leaves a reader the old file or the new one: nothing to wait for.
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof(chunk))) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) {
            text.append(chunk, static_cast<size_t>(got));
        }
    }
    close(fd);
    return got == 0;
}

bool WriteSettingsFile(const std::string& path, const std::string& text,
                       const SettingsEnvironment& environment) {
    const WritersLock lock(path, kSaveWaitMs, environment);
    if (!lock.Held()) {
        return false;
    }
    const int fd = static_cast<int>(lock.Handle());
    struct stat old {};
    if (fstat(fd, &old) != 0 || !S_ISREG(old.st_mode)) {
        return false;
    }
    if (old.st_nlink == 1 && !HasAccessList(fd)) {
        const Replaced replaced = Replace(path, old, text, environment);
        if (replaced != Replaced::NotHere) {
            return replaced == Replaced::Done;
        }
    }
    // In place, through the file the lock holds.
    return WriteAllAt(fd, text, 0) && ftruncate(fd, static_cast<off_t>(text.size())) == 0 &&
           environment.flush(fd);
}

WritersLock::WritersLock(const std::string& path, uint32_t ms,
                         const SettingsEnvironment& environment) {
    // Opened for writing: a file that the user may not write is refused here, at once;
    // one that is not there yet is made, empty.
    uint32_t waited = 0;
    for (int moved = 0; moved < 100; ++moved) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            return;
        }
        int locked = 0;
        while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 &&
               (errno == EINTR || (errno == EWOULDBLOCK && waited < ms))) {
            if (errno == EWOULDBLOCK) {
                environment.pause(kPollMs);
                waited += kPollMs;
            }
        }
        struct stat opened {};
        struct stat named {};
        if (locked == 0 && fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
            SameFile(opened, named)) {
            handle = fd;
            held = true;
            return;
        }
        close(fd);
        if (locked != 0) {
            return;
        }
        // A save replaced the file while this one waited: the lock of the one there now.
    }
}

WritersLock::~WritersLock() {
    if (held) {
        close(static_cast<int>(handle));
    }
}
