#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "settings/SettingsPlatform.h"

const char kPathSeparator = '\\';

namespace {

// An object inside the library: its address leads to the library's module.
const char moduleMarker = 0;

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

bool FlushToDisk(intptr_t file) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the integer is the handle itself
    return FlushFileBuffers(reinterpret_cast<HANDLE>(file)) != 0;
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What a new file keeps of the one it replaces: the attributes that a user sets, beside
// read-only (which stops every save before this).
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A scanner, an indexer or another program that has the file open without sharing it,
// and a file that is being replaced, refuse opening and replacing for as long as that
// lasts. An open that is denied while the file is there is the user's lack of rights;
// a move is denied while any program has the file open.
bool HeldForAMoment(DWORD error, const std::string& path, bool moving) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
        error == ERROR_DELETE_PENDING) {
        return true;
    }
    return error == ERROR_ACCESS_DENIED &&
           (moving || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES);
}

// Opens path as CreateFileA does, trying again for at most kHeldFileWaitMs while another
// program holds it.
HANDLE OpenWhileHeld(const std::string& path, DWORD access, DWORD disposition,
                     const SettingsEnvironment& environment) {
    for (uint32_t waited = 0;; waited += kPollMs) {
        HANDLE handle = CreateFileA(path.c_str(), access, kShareAll, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || waited >= kHeldFileWaitMs ||
            !HeldForAMoment(GetLastError(), path, false)) {
            return handle;
        }
        environment.pause(kPollMs);
    }
}

bool Identity(const char* path, DWORD flags, BY_HANDLE_FILE_INFORMATION& information) {
    HANDLE handle = CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    return known;
}

// The file that path leads to, through any links, as Windows spells it; path itself when
// there is none yet or its name is too long for the calls here.
std::string FinalPath(const std::string& path) {
    HANDLE handle = CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return path;
    }
    char final[MAX_PATH + 8];
    const DWORD length =
        GetFinalPathNameByHandleA(handle, final, sizeof(final), FILE_NAME_NORMALIZED);
    CloseHandle(handle);
    if (length == 0 || length >= sizeof(final)) {
        return path;
    }
    // Without the prefix that lets a name pass MAX_PATH, which the calls here do not take.
    const char* start = final;
    if (std::strncmp(final, "\\\\?\\UNC\\", 8) == 0) {
        start = final + 6;
        final[6] = '\\';
    } else if (std::strncmp(final, "\\\\?\\", 4) == 0) {
        start = final + 4;
    }
    const size_t kept = length - static_cast<size_t>(start - final);
    return kept < MAX_PATH ? std::string(start, kept) : path;
}

// The name of the writers' lock of the file at path, alike for every spelling of the
// path and every session, into name; false when the folder cannot be looked at.
bool LockName(const std::string& reached, char (&name)[96]) {
    const std::string path = FinalPath(reached);
    const size_t separator = path.find_last_of("\\/");
    BY_HANDLE_FILE_INFORMATION information{};
    // A file with other names, which is only ever rewritten in place, by its own index.
    if (Identity(path.c_str(), 0, information) && information.nNumberOfLinks > 1) {
        std::snprintf(name, sizeof(name), "Global\\VK71Settings-file-%08lx-%08lx%08lx",
                      information.dwVolumeSerialNumber, information.nFileIndexHigh,
                      information.nFileIndexLow);
        return true;
    }
    // The folder, with its separator where it is a drive's root.
    char folder[MAX_PATH + 1] = ".";
    if (separator != std::string::npos) {
        const size_t length =
            separator == 0 || path[separator - 1] == ':' ? separator + 1 : separator;
        path.copy(folder, length);
        folder[length] = '\0';
    }
    if (!Identity(folder, FILE_FLAG_BACKUP_SEMANTICS, information)) {
        return false;
    }
    // Windows compares file names without case; a name that two files share through the
    // hash only makes their saves take turns.
    uint64_t hash = 0xCBF29CE484222325u;
    for (size_t at = separator == std::string::npos ? 0 : separator + 1; at < path.size(); ++at) {
        char lower = path[at];
        CharLowerBuffA(&lower, 1);
        hash = (hash ^ static_cast<unsigned char>(lower)) * 0x100000001B3u;
    }
    std::snprintf(name, sizeof(name), "Global\\VK71Settings-%08lx-%08lx%08lx-%016llx",
                  information.dwVolumeSerialNumber, information.nFileIndexHigh,
                  information.nFileIndexLow, static_cast<unsigned long long>(hash));
    return true;
}

bool WriteWhole(HANDLE handle, const std::string& text) {
    DWORD written = 0;
    return SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == 0 &&
           WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size() && SetEndOfFile(handle);
}

// Whether the file's owner is the user this process runs as: only then can a new file
// have it.
bool OwnedBySaver(const std::string& path) {
    DWORD needed = 0;
    GetFileSecurityA(path.c_str(), OWNER_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<char> descriptor(needed);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (needed == 0 ||
        !GetFileSecurityA(path.c_str(), OWNER_SECURITY_INFORMATION, descriptor.data(), needed,
                          &needed) ||
        !GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted) || owner == nullptr) {
        return false;
    }
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    const bool same = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
                      EqualSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, owner);
    CloseHandle(token);
    return same;
}

enum class Replaced { Done, Failed, NotHere };

// The text into the file under the saving name beside the settings file, which then
// takes its place. NotHere when no such file can stand in for the old one. attributes
// are the old file's; INVALID_FILE_ATTRIBUTES when there is none.
Replaced Replace(const std::string& path, DWORD attributes, const std::string& text,
                 const SettingsEnvironment& environment) {
    const std::string saving = path + kSavingSuffix;
    if (saving.size() >= MAX_PATH) {
        return Replaced::NotHere;
    }
    // The old file's access list, given to the new one as it is.
    std::vector<char> descriptor;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (!OwnedBySaver(path)) {
            return Replaced::NotHere;
        }
        DWORD needed = 0;
        GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
        descriptor.resize(needed);
        if (needed == 0 || !GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION,
                                             descriptor.data(), needed, &needed)) {
            return Replaced::NotHere;
        }
    }
    // Shared with nobody while it is written: a leftover of a killed save is cut.
    HANDLE handle = CreateFileA(saving.c_str(), GENERIC_WRITE | WRITE_DAC, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return Replaced::NotHere;
    }
    if (!descriptor.empty() &&
        !SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor.data())) {
        CloseHandle(handle);
        DeleteFileA(saving.c_str());
        return Replaced::NotHere;
    }
    const bool written =
        WriteWhole(handle, text) && environment.flush(reinterpret_cast<intptr_t>(handle));
    if (!CloseHandle(handle) || !written) {
        DeleteFileA(saving.c_str());
        return Replaced::Failed;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kKeptAttributes) != 0) {
        SetFileAttributesA(saving.c_str(), attributes & kKeptAttributes);
    }
    // Written through: the move is on the disk when it returns. A load of another program
    // that has the file open stops it for a moment.
    for (uint32_t waited = 0;; waited += kPollMs) {
        if (MoveFileExA(saving.c_str(), path.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return Replaced::Done;
        }
        if (waited >= kHeldFileWaitMs || !HeldForAMoment(GetLastError(), path, true)) {
            DeleteFileA(saving.c_str());
            return Replaced::Failed;
        }
        environment.pause(kPollMs);
    }
}

}  // namespace

bool ReadSettingsFile(const std::string& path, const SettingsEnvironment& environment,
                      std::string& text) {
    text.clear();
    // Out of a save's way while it moves its file into place; read anyway once the bound
    // has passed, since the file holds a value all along.
    const WritersLock lock(path, kLoadWaitMs, environment);
    HANDLE handle = OpenWhileHeld(path, GENERIC_READ, OPEN_EXISTING, environment);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    char chunk[4096];
    DWORD got = 0;
    bool read = false;
    while ((read = (ReadFile(handle, chunk, sizeof(chunk), &got, nullptr) != 0)) && got > 0) {
        text.append(chunk, got);
    }
    CloseHandle(handle);
    return read;
}

bool WriteSettingsFile(const std::string& path, const std::string& text,
                       const SettingsEnvironment& environment) {
    // The file is written as text: each line end as CR LF.
    std::string content;
    content.reserve(text.size() * 2);
    for (const char c : text) {
        if (c == '\n') {
            content += '\r';
        }
        content += c;
    }
    const WritersLock lock(path, kSaveWaitMs, environment);
    if (!lock.Held()) {
        return false;
    }
    // Through a link, its target is saved, beside itself.
    const std::string target = FinalPath(path);
    const DWORD attributes = GetFileAttributesA(target.c_str());
    DWORD disposition = OPEN_EXISTING;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            return false;
        }
        disposition = OPEN_ALWAYS;
    } else if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return false;
    }
    // Whether the user may write the file, and whether it is one file under one name.
    HANDLE handle = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION information{};
    if (disposition == OPEN_EXISTING) {
        handle = OpenWhileHeld(target, GENERIC_WRITE, disposition, environment);
        if (handle == INVALID_HANDLE_VALUE) {
            return false;
        }
        if (!GetFileInformationByHandle(handle, &information)) {
            CloseHandle(handle);
            return false;
        }
    }
    if (handle == INVALID_HANDLE_VALUE || information.nNumberOfLinks == 1) {
        // Windows moves no file over one that is open, this save's own handle included.
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
        const Replaced replaced = Replace(target, attributes, content, environment);
        if (replaced != Replaced::NotHere) {
            return replaced == Replaced::Done;
        }
        handle = OpenWhileHeld(target, GENERIC_WRITE, disposition, environment);
        if (handle == INVALID_HANDLE_VALUE) {
            return false;
        }
    }
    const bool saved =
        WriteWhole(handle, content) && environment.flush(reinterpret_cast<intptr_t>(handle));
    return CloseHandle(handle) && saved;
}

WritersLock::WritersLock(const std::string& path, uint32_t ms,
                         const SettingsEnvironment& environment) {
    char name[96];
    if (!LockName(path, name)) {
        return;
    }
    // Open to every user: instances of the host that different users run on one machine
    // take turns at a file they share.
    SECURITY_DESCRIPTOR open;
    SECURITY_ATTRIBUTES security{sizeof(security), &open, FALSE};
    if (!InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE)) {
        return;
    }
    HANDLE mutex = CreateMutexA(&security, FALSE, name);
    if (mutex == nullptr) {
        return;
    }
    handle = reinterpret_cast<intptr_t>(mutex);
    for (uint32_t waited = 0;; waited += kPollMs) {
        // A holder that ended leaves the lock abandoned, which hands it on.
        const DWORD result = WaitForSingleObject(mutex, 0);
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
            held = true;
            return;
        }
        if (result != WAIT_TIMEOUT || waited >= ms) {
            return;
        }
        environment.pause(kPollMs);
    }
}

WritersLock::~WritersLock() {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the integer is the handle itself
    HANDLE mutex = reinterpret_cast<HANDLE>(handle);
    if (held) {
        ReleaseMutex(mutex);
    }
    if (handle != -1) {
        CloseHandle(mutex);
    }
}
