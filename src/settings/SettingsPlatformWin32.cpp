#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>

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

OpenedFile OpenToRead(const std::string& path) {
    // Sharing everything, so that a load stands in the way of no other program's save.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (IsMissing(error)) {
            return {nullptr, FileResult::Missing};
        }
        // A folder refuses the same way as a file held open, but never lets go.
        const DWORD attributes = GetFileAttributesA(path.c_str());
        const bool folder =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return {nullptr, HeldForAMoment(error) && !folder ? FileResult::Busy : FileResult::Failed};
    }
    std::FILE* file = TextStream(handle, _O_RDONLY, "r");
    return {file, file != nullptr ? FileResult::Done : FileResult::Failed};
}

OpenedFile CreateToWrite(const std::string& path) {
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return {nullptr,
                error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || HeldForAMoment(error)
                    ? FileResult::Taken
                    : FileResult::Failed};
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

void PauseBeforeRetry(unsigned ms) {
    Sleep(ms);
}
