#include <windows.h>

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

MoveResult MoveIntoPlace(const std::string& from, const std::string& to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return MoveResult::Moved;
    }
    // A scanner or an indexer that has the file open without delete sharing refuses
    // the replacement for as long as it holds it.
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                   error == ERROR_LOCK_VIOLATION
               ? MoveResult::Busy
               : MoveResult::Failed;
}

void PauseBeforeRetry(unsigned ms) {
    Sleep(ms);
}
