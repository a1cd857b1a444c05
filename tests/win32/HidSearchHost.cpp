// A host program with a stranger's hid.dll beside it (FakeHid.c), run with Wine told to
// prefer such a library to its own: the plug-in, loaded by the path given, drives its
// worker through a first open attempt with the hid.dll of the system folder, and never
// loads the one beside the program. Last, the program loads "hid.dll" itself, to show
// that the default search would have found the stranger's. Exits 0 when all holds; each
// failure is one line on stderr.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

std::atomic<bool> attempted{false};

int __stdcall OnLog(void*, const char* text) {
    const std::string line(text);
    if (line.rfind("Error opening VK-71", 0) == 0 || line.rfind("VK-71 connected", 0) == 0) {
        attempted = true;
    }
    return 0;
}
int __stdcall OnConnect(void*, unsigned, unsigned) {
    return 0;
}
int __stdcall OnKey(void*, int, int) {
    return 0;
}

std::string OwnDirectory() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string text(path);
    return text.substr(0, text.find_last_of('\\') + 1);
}

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    return path;
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool SameText(const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
           CSTR_EQUAL;
}

int failures = 0;

void Fail(const std::string& what) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++failures;
}

// A crash in any thread, such as a call into the stranger's hid.dll, which has none of
// hid.dll's functions, ends the program at once with a failure.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
    std::fprintf(stderr, "FAIL: crash: exception 0x%08lX at %p\n",
                 exception->ExceptionRecord->ExceptionCode,
                 exception->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    ExitProcess(3);
}

template <class F>
F Get(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hid_search_host PhoneVK71.dll\n");
        return 2;
    }
    SetUnhandledExceptionFilter(&ReportCrash);
    const std::string beside = OwnDirectory() + "hid.dll";
    const std::string mark = beside + ".loaded";
    DeleteFileA(mark.c_str());
    if (!Exists(beside)) {
        Fail("no hid.dll beside the program: " + beside);
        return 1;
    }

    HMODULE plugin = LoadLibraryA(argv[1]);
    if (plugin == nullptr) {
        Fail("the plug-in could not be loaded (error " + std::to_string(GetLastError()) +
             "): an import was taken from beside the program");
        return 1;
    }
    using Callbacks = void(__stdcall*)(void*, int(__stdcall*)(void*, const char*),
                                       int(__stdcall*)(void*, unsigned, unsigned),
                                       int(__stdcall*)(void*, int, int));
    Get<Callbacks>(plugin, "SetCallbacks")(&failures, OnLog, OnConnect, OnKey);
    Get<int(__stdcall*)()>(plugin, "Connect")();
    for (int i = 0; i < 1000 && !attempted.load(); ++i) {
        Sleep(10);
    }
    if (!attempted.load()) {
        Fail("the worker made no open attempt within 10 s");
    }
    HMODULE hid = GetModuleHandleA("hid.dll");
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    const std::string systemHid = std::string(system) + "\\hid.dll";
    if (hid == nullptr) {
        Fail("no hid.dll is loaded while the worker runs");
    } else if (!SameText(ModulePath(hid), systemHid)) {
        Fail("hid.dll is loaded from " + ModulePath(hid) + ", not " + systemHid);
    }
    Get<int(__stdcall*)()>(plugin, "Disconnect")();
    FreeLibrary(plugin);
    if (Exists(mark)) {
        Fail("the hid.dll beside the program was loaded");
    }

    // The check above means something only if the default search prefers the hid.dll
    // beside the program.
    if (GetModuleHandleA("hid.dll") != nullptr) {
        Fail("hid.dll is still loaded once the plug-in has gone");
    } else {
        HMODULE found = LoadLibraryA("hid.dll");
        if (found == nullptr || !SameText(ModulePath(found), beside)) {
            Fail(
                "the default search does not find the hid.dll beside the program, so this "
                "test shows nothing (is Wine told to load hid native first?)");
        }
        if (found != nullptr) {
            FreeLibrary(found);
        }
    }
    if (failures == 0) {
        std::printf("hid.dll comes from the system folder only\n");
    }
    return failures == 0 ? 0 : 1;
}
