/*
 * Loads, searches and unloads libraries through the Windows API, turning a failed load into one
 * readable sentence.
 */
#include <windows.h>

#include "SharedLibrary.h"

void* OpenSharedLibrary(const std::string& path, std::string& error) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr) {
        // Read straight after the failure, since later API calls may overwrite the thread's last
        // error.
        const DWORD code = GetLastError();
        char text[256] = {};
        // System messages can hold placeholders such as %1; with no arguments to fill them, they
        // must be ignored. If no message is found, text stays empty and the general wording below
        // is used.
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, sizeof(text), nullptr);
        std::string why = text;
        // Strips the message's closing full stop and line break, so the error code can follow on
        // the same line.
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ' ||
                                why.back() == '.')) {
            why.pop_back();
        }
        // The two a person meets: a wrong path, and a library built for another system.
        if (code == ERROR_MOD_NOT_FOUND) {
            why = "no such file, or a library it needs is missing";
        } else if (code == ERROR_BAD_EXE_FORMAT) {
            why = "not a 32-bit Windows library";
        }
        error = "cannot load '" + path + "': " + (why.empty() ? "the system refused it" : why) +
                " (system error " + std::to_string(code) + ")";
    }
    return reinterpret_cast<void*>(library);
}

void* FindExport(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseSharedLibrary(void* library) {
    FreeLibrary(static_cast<HMODULE>(library));
}
