#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "settings/SettingsPlatform.h"

const char kPathSeparator = '\\';

namespace {

// An object inside the library: its address leads to the library's module.
const char moduleMarker = 0;

// A scanner, an indexer or another program that has the file open without sharing it,
// and a file that is being replaced or removed, refuse opening, replacing and removing
// for as long as that lasts.
bool HeldForAMoment(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION || error == ERROR_DELETE_PENDING;
}

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The handle as a C runtime text stream, which ends lines with CR LF as the host's files
// do; the handle is closed when the stream cannot be had.
std::FILE* TextStream(HANDLE handle, int access, const char* mode) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), access | _O_TEXT);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, mode);
    if (file == nullptr) {
        _close(fd);
    }
    return file;
}

}  // namespace

std::string GetModulePath() {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(&moduleMarker, &region, sizeof(region)) == 0) {
        return std::string();
    }
    // The buffer belongs to the call, so host threads may read and write settings at
    // once; a path cut short by its size would name another file and is not used.
    char buffer[MAX_PATH + 1];
    const DWORD length =
        GetModuleFileNameA(static_cast<HMODULE>(region.AllocationBase), buffer, sizeof(buffer));
    if (length == 0 || length >= sizeof(buffer)) {
        return std::string();
    }
    return std::string(buffer, length);
}

unsigned ProcessNumber() {
    return static_cast<unsigned>(GetCurrentProcessId());
}

namespace {

// Why an open was refused. A folder, and a file that is on its way out, refuse as a file
// that the user has no right to does, and as a folder that lets the user make no file;
// only the file on its way out lets go, and only its attributes cannot be read.
FileResult Refusal(DWORD error, const std::string& path) {
    if (IsMissing(error)) {
        return FileResult::Missing;
    }
    if (error != ERROR_ACCESS_DENIED) {
        return HeldForAMoment(error) ? FileResult::Busy : FileResult::Failed;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return IsMissing(GetLastError()) ? FileResult::Denied : FileResult::Busy;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileResult::Failed : FileResult::Denied;
}

// Opens path as CreateFileA would; a denial is looked at twice, since a file that
// another program replaced a moment ago may refuse once.
HANDLE OpenExisting(const std::string& path, DWORD access, DWORD disposition, FileResult& why) {
    for (int look = 0; look < 2; ++look) {
        HANDLE handle = CreateFileA(path.c_str(), access,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            why = FileResult::Done;
            return handle;
        }
        why = Refusal(GetLastError(), path);
        if (why != FileResult::Denied) {
            break;
        }
    }
    return INVALID_HANDLE_VALUE;
}

// What a new file keeps of the one it replaces: the attributes that a user sets, beside
// read-only (which stops every save before this).
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

OpenedFile OpenToRead(const std::string& path) {
    // Sharing everything, so that a load stands in the way of no other program's save.
    FileResult why = FileResult::Failed;
    HANDLE handle = OpenExisting(path, GENERIC_READ, OPEN_EXISTING, why);
    if (handle == INVALID_HANDLE_VALUE) {
        return {nullptr, why};
    }
    std::FILE* file = TextStream(handle, _O_RDONLY, "r");
    return {file, file != nullptr ? FileResult::Done : FileResult::Failed};
}

SaveTarget ExamineSaveTarget(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (IsMissing(error)) {
            return {FileResult::Missing, path};
        }
        return {HeldForAMoment(error) ? FileResult::Busy : FileResult::Failed, std::string()};
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {FileResult::Failed, std::string()};
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return {FileResult::Denied, std::string()};
    }
    // Whether the user may write the file, and whether it is one file under one name.
    FileResult why = FileResult::Failed;
    HANDLE handle = OpenExisting(path, GENERIC_WRITE, OPEN_EXISTING, why);
    if (handle == INVALID_HANDLE_VALUE) {
        return {why, why == FileResult::Missing ? path : std::string()};
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    // A link is written through in place; a new file would take the link's own place.
    const bool one = known && information.nNumberOfLinks == 1 &&
                     (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    return {FileResult::Done, one ? path : std::string()};
}

OpenedFile CreateTemporary(const std::string& path, const std::string& replaced) {
    // The old file's access list, given to the new one as it is, and its attributes.
    std::vector<char> descriptor;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    const DWORD old =
        replaced.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(replaced.c_str());
    if (old != INVALID_FILE_ATTRIBUTES) {
        DWORD needed = 0;
        BOOL got =
            GetFileSecurityA(replaced.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
        if (!got && GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > 0) {
            descriptor.resize(needed);
            got = GetFileSecurityA(replaced.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(),
                                   needed, &needed);
        }
        if (!got || descriptor.empty()) {
            // Only a lasting refusal sends the save to a rewrite in place; a file that
            // another program holds for a moment is tried again.
            const FileResult why = got ? FileResult::Failed : Refusal(GetLastError(), replaced);
            return {nullptr, why == FileResult::Denied || why == FileResult::Busy
                                 ? why
                                 : FileResult::Failed};
        }
        if ((old & kKeptAttributes) != 0) {
            attributes = old & kKeptAttributes;
        }
    }
    // Not shared for writing while it is open, which tells other saves that it is being
    // written; shared for removing, so that it can be moved into place while open.
    HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
            error == ERROR_SHARING_VIOLATION || error == ERROR_DELETE_PENDING) {
            return {nullptr, FileResult::Taken};
        }
        // The folder lets the user make no file (or, rarely, a file of that name is on
        // its way out): a rewrite in place serves either.
        return {nullptr, error == ERROR_ACCESS_DENIED ? FileResult::Denied : FileResult::Failed};
    }
    if (!descriptor.empty() &&
        !SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor.data())) {
        CloseHandle(handle);
        DeleteFileA(path.c_str());
        return {nullptr, FileResult::Denied};
    }
    std::FILE* file = TextStream(handle, _O_WRONLY, "w");
    if (file == nullptr) {
        DeleteFileA(path.c_str());
        return {nullptr, FileResult::Failed};
    }
    return {file, FileResult::Done};
}

FileResult MoveIntoPlace(const std::string& from, const std::string& to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return FileResult::Done;
    }
    return HeldForAMoment(GetLastError()) ? FileResult::Busy : FileResult::Failed;
}

OpenedFile OpenToRewrite(const std::string& path) {
    FileResult why = FileResult::Failed;
    HANDLE handle = OpenExisting(path, GENERIC_WRITE, OPEN_ALWAYS, why);
    if (handle == INVALID_HANDLE_VALUE) {
        return {nullptr, why == FileResult::Missing ? FileResult::Failed : why};
    }
    // "w" on a handle that is open already cuts nothing.
    std::FILE* file = TextStream(handle, _O_WRONLY, "w");
    return {file, file != nullptr ? FileResult::Done : FileResult::Failed};
}

bool CutAtPosition(std::FILE* file) {
    if (std::fflush(file) != 0) {
        return false;
    }
    // The C runtime hands out a stream's system handle only as an intptr_t.
    // NOLINTNEXTLINE(performance-no-int-to-ptr): that integer is the handle itself
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && SetEndOfFile(handle) != 0;
}

FileResult RemoveFile(const std::string& path) {
    if (DeleteFileA(path.c_str())) {
        return FileResult::Done;
    }
    const DWORD error = GetLastError();
    if (IsMissing(error)) {
        return FileResult::Missing;
    }
    return HeldForAMoment(error) ? FileResult::Busy : FileResult::Failed;
}

FileResult RemoveAbandoned(const std::string& path) {
    // Asking to write, which the save that still writes it does not share; removed when
    // this handle closes, which no other handle can then stop.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (IsMissing(error)) {
            return FileResult::Missing;
        }
        return HeldForAMoment(error) ? FileResult::Busy : FileResult::Failed;
    }
    CloseHandle(handle);
    return FileResult::Done;
}

std::vector<std::string> FilesBeginningWith(const std::string& prefix) {
    const size_t separator = prefix.find_last_of("\\/:");
    const std::string folder =
        separator == std::string::npos ? "" : prefix.substr(0, separator + 1);
    std::vector<std::string> paths;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((prefix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return paths;
    }
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            paths.push_back(folder + found.cFileName);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return paths;
}

SettingsTurn::SettingsTurn(const std::string& path, unsigned ms) {
    // Named by the path as Windows compares paths, without case, through a hash: a name
    // that two paths share only makes their saves take turns.
    std::string folded = path;
    CharUpperBuffA(folded.data(), static_cast<DWORD>(folded.size()));
    uint64_t hash = 0xCBF29CE484222325u;
    for (const char c : folded) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
    }
    char name[64];
    std::snprintf(name, sizeof(name), "Local\\VK71Settings-%016llx",
                  static_cast<unsigned long long>(hash));
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex == nullptr) {
        held = true;
        return;
    }
    // A program that ended in its turn gives the turn up with its end.
    const DWORD waited = WaitForSingleObject(mutex, ms);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return;
    }
    turn = mutex;
    held = true;
}

SettingsTurn::~SettingsTurn() {
    if (turn != nullptr) {
        ReleaseMutex(turn);
        CloseHandle(turn);
    }
}
