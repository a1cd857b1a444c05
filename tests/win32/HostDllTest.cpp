// The shipped DLL as the host sees it: loaded by path, every entry point found by name.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HandleCount.h"
#include "HostThread.h"

namespace {

// Checks the exports, callbacks, version data, message boxes, settings file and unloading of the
// built DLL, which has to lie beside the test program. Tests that read or write settings work on a
// copy in a folder below placed\, because the settings file lands beside the copy that was loaded.
// Entry points are cast to function pointer types written out at the call, so those types must
// match the exports in arguments and calling convention. Callbacks may run on the worker's thread
// after Connect, so what they record is read after Disconnect or passed through atomics.
std::string Directory(const std::string& path) {
    // The backslash is kept, so a file name can be appended directly: C:\t\a.exe gives C:\t\. With
    // no backslash, npos + 1 wraps to 0 and the result is empty.
    return path.substr(0, path.find_last_of('\\') + 1);
}

std::string OwnDirectory() {
    char path[MAX_PATH] = {};
    // A null module means the running program, so the paths built from this do not depend on the
    // current directory.
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return Directory(path);
}

std::string BuiltDll() {
    return OwnDirectory() + "PhoneVK71.dll";
}

std::string ReadFile(const std::string& path) {
    // Binary mode keeps \r\n as two characters, which the tests on line ends compare. A file that
    // cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The first argument of these callbacks is the cookie that was handed to SetCallbacks.
typedef int(__stdcall* LogFn)(void*, const char*);
typedef int(__stdcall* ConnectFn)(void*, uint32_t, uint32_t);
typedef int(__stdcall* KeyFn)(void*, int, int);

struct Plugin {
    HMODULE module = nullptr;
    FARPROC Find(const char* name) const { return GetProcAddress(module, name); }
    template <class F>
    F Get(const char* name) const {
        // The step through void* avoids the compiler's warning about casting between unlike
        // function types. A name that is not exported gives null, so callers that invoke the
        // result directly rely on the export being there.
        return reinterpret_cast<F>(reinterpret_cast<void*>(Find(name)));
    }
};

struct LogRecord {
    // The cookie is stored with the text so that a test can see which registration a line was sent
    // to. There is no lock: the vector is read before Connect and again after Disconnect has
    // returned.
    std::vector<std::pair<void*, std::string>> lines;
};

int __stdcall RecordLog(void* cookie, const char* text) {
    static_cast<LogRecord*>(cookie)->lines.emplace_back(cookie, text);
    return 0;
}
// A real function is needed even where the event does not matter, since SetCallbacks refuses a set
// with a null in it.
int __stdcall IgnoreConnect(void*, uint32_t, uint32_t) {
    return 0;
}
int __stdcall IgnoreKey(void*, int, int) {
    return 0;
}

class HostDllTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plugin.module = LoadLibraryA(BuiltDll().c_str());
        // A fatal failure here skips the test body but still runs TearDown, which is why that
        // checks for null.
        ASSERT_NE(plugin.module, nullptr) << BuiltDll();
    }
    void TearDown() override {
        if (plugin.module != nullptr) {
            FreeLibrary(plugin.module);
        }
    }
    Plugin plugin;
};

// The number after @ is the size of the arguments in bytes under 32-bit __stdcall: SetCallbacks
// takes four of 4 bytes, hence @16. Both names must lead to the same address.
TEST_F(HostDllTest, EveryEntryPointUnderBothNames) {
    const char* const pairs[][2] = {
        {"Connect", "Connect@0"},
        {"Disconnect", "Disconnect@0"},
        {"GetPhoneCapabilities", "GetPhoneCapabilities@4"},
        {"GetPhoneInterfaceDescription", "GetPhoneInterfaceDescription@4"},
        {"GetPhoneSettings", "GetPhoneSettings@4"},
        {"Ring", "Ring@4"},
        {"SavePhoneSettings", "SavePhoneSettings@4"},
        {"SetCallState", "SetCallState@8"},
        {"SetCallbacks", "SetCallbacks@16"},
        {"SetRegistrationState", "SetRegistrationState@4"},
        {"ShowSettings", "ShowSettings@4"},
    };
    for (const auto& pair : pairs) {
        FARPROC plain = plugin.Find(pair[0]);
        EXPECT_NE(plain, nullptr) << pair[0];
        EXPECT_EQ(plain, plugin.Find(pair[1])) << pair[1];
    }
    // This one is called as __cdecl, so it has its plain name and no form with an argument size.
    EXPECT_NE(plugin.Find("SomeFunction"), nullptr);
    EXPECT_EQ(plugin.Find("SomeFunction@4"), nullptr);
    EXPECT_EQ(plugin.Find("_SomeFunction"), nullptr);
}

TEST_F(HostDllTest, GreetingRefusalRecordsAndResults) {
    auto setCallbacks =
        plugin.Get<void(__stdcall*)(void*, LogFn, ConnectFn, KeyFn)>("SetCallbacks");
    LogRecord first, second;
    // Passes the same record as the accepted call below, so the later count of exactly one line
    // also shows that the refused call sent no greeting.
    setCallbacks(&first, RecordLog, IgnoreConnect, nullptr);
    EXPECT_TRUE(first.lines.empty()) << "a set with a null callback is refused";
    setCallbacks(&first, RecordLog, IgnoreConnect, IgnoreKey);
    // Replaces the first registration: the greeting goes to the new cookie, and first must stay at
    // one line.
    setCallbacks(&second, RecordLog, IgnoreConnect, IgnoreKey);
    ASSERT_EQ(first.lines.size(), 1u);
    EXPECT_EQ(first.lines[0].second, "Phone DLL for VK71 loaded\n");
    ASSERT_EQ(second.lines.size(), 1u);

    void* capabilities[2] = {nullptr, nullptr};
    auto getCapabilities = plugin.Get<void(__stdcall*)(void**)>("GetPhoneCapabilities@4");
    getCapabilities(&capabilities[0]);
    getCapabilities(&capabilities[1]);
    ASSERT_NE(capabilities[0], nullptr);
    // Both calls hand out the same block, not a fresh one for each caller.
    EXPECT_EQ(capabilities[0], capabilities[1]);
    const unsigned char* bytes = static_cast<const unsigned char*>(capabilities[0]);
    // Offset 4 turns to 1 once GetPhoneSettings has been called, so this check must come before
    // any settings call on the loaded DLL.
    for (int i = 0; i <= 4; ++i) {
        EXPECT_EQ(bytes[i], 0) << "offset " << i;
    }
    // Passes by returning: a null pointer must be tolerated.
    getCapabilities(nullptr);

    // Starting from 5 shows that both words are written, the zero as well as the one.
    uint32_t words[2] = {5, 5};
    plugin.Get<void(__stdcall*)(uint32_t*)>("GetPhoneInterfaceDescription")(words);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 0u);

    EXPECT_EQ(plugin.Get<int(__stdcall*)(int)>("SetRegistrationState@4")(1), 0);
    EXPECT_EQ(plugin.Get<int(__stdcall*)(int, const char*)>("SetCallState@8")(1, "123"), 0);
    // The call state is also set with a null text, which must give 0 like the call with a number.
    EXPECT_EQ(plugin.Get<int(__stdcall*)(int, const char*)>("SetCallState")(0, nullptr), 0);
    EXPECT_EQ(plugin.Get<int(__stdcall*)(int)>("Ring")(1), 0);
    EXPECT_EQ(plugin.Get<int(__stdcall*)(int)>("Ring@4")(0), 0);
    EXPECT_EQ(plugin.Get<int(__stdcall*)()>("Disconnect")(), 0) << "no worker: returns at once";

    // A worker on the real platform access: no VK-71 here, so it only logs its attempt.
    EXPECT_EQ(plugin.Get<int(__stdcall*)()>("Connect@0")(), 0);
    // Gives the worker time to log its start and its failed attempt before it is stopped.
    Sleep(200);
    EXPECT_EQ(plugin.Get<int(__stdcall*)()>("Disconnect@0")(), 0);
    // Index 0 is the greeting, 1 and 2 come from the worker. More lines may follow, so the count
    // is a lower bound.
    ASSERT_GE(second.lines.size(), 3u);
    EXPECT_EQ(second.lines[1].second, "Running VK-71 comm thread\n");
    EXPECT_EQ(second.lines[2].second, "Error opening VK-71: Device not found\n");
    for (const auto& line : second.lines) {
        // The worker must use the cookie of the latest registration, not of the one it replaced.
        EXPECT_EQ(line.first, &second);
    }
}

TEST_F(HostDllTest, VersionResource) {
    const std::string path = BuiltDll();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // The high word is the major and the low word the minor version, so 0x00010001 reads as 1.1,
    // in step with the version strings below.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010001u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010001u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // Language 0x0809 and code page 1252, which is 0x04E4, together form the block name 080904E4
    // used for the string lookups.
    EXPECT_EQ(translation[0], 0x0809);
    EXPECT_EQ(translation[1], 1252);

    const struct {
        const char* name;
        const char* value;
    } strings[] = {
        {"FileVersion", "1.1"},
        {"ProductVersion", "1.1"},
        {"FileDescription", "VK-71 USB phone plugin for Varlo softphone"},
        {"CompanyName", "VK-71 Plug-in Project"},
        {"ProductName", ""},
        {"InternalName", ""},
        {"LegalCopyright", ""},
        {"OriginalFilename", ""},
    };
    for (const auto& s : strings) {
        char* value = nullptr;
        const std::string key = std::string("\\StringFileInfo\\080904E4\\") + s.name;
        const BOOL found =
            VerQueryValueA(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length);
        // A string that is not found is compared as empty, so an absent entry and an empty one
        // count as the same.
        EXPECT_EQ(found ? std::string(value) : std::string(), s.value) << s.name;
    }
}

// Waits for a message box with this caption, reads its text and presses OK.
struct BoxWatcher {
    std::string caption;
    std::string text;
    HWND owner = nullptr;
    // Set after text and owner are filled in. The tests read those two plain fields after joining
    // the thread.
    std::atomic<bool> found{false};

    void Run() {
        // Looks 400 times, 25 ms apart, so it gives up after about 10 seconds with found still
        // false.
        for (int i = 0; i < 400 && !found; ++i) {
            HWND box = FindWindowA(nullptr, caption.c_str());
            if (box != nullptr && IsWindowVisible(box)) {
                char buffer[256] = {};
                // 0xFFFF is the control ID of the text in a standard message box. At most 255
                // characters are read.
                GetDlgItemTextA(box, 0xFFFF, buffer, sizeof(buffer));
                text = buffer;
                owner = GetWindow(box, GW_OWNER);
                found = true;
                // Posted last, because the box closes on it and its text and owner could no longer
                // be read. Posting also lets the watcher return without waiting for the box to
                // handle the message.
                PostMessageA(box, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(25);
        }
    }
};

TEST_F(HostDllTest, MessageBoxesShowTheirTextAndReturnOk) {
    auto showSettings = plugin.Get<int(__stdcall*)(HWND)>("ShowSettings");
    auto someFunction = plugin.Get<int(__cdecl*)(const char*)>("SomeFunction");

    HWND ownerWindow = CreateWindowA("STATIC", "host window", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                     nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(ownerWindow, nullptr);
    const struct {
        const char* label;
        HWND owner;
    } owners[] = {{"with an owner window", ownerWindow}, {"ownerless", nullptr}};
    for (const auto& o : owners) {
        BoxWatcher watcher;
        watcher.caption = "Device DLL";
        std::thread thread(&BoxWatcher::Run, &watcher);
        EXPECT_EQ(showSettings(o.owner), IDOK) << o.label;
        JoinWithin(thread);
        EXPECT_TRUE(watcher.found) << o.label;
        EXPECT_EQ(watcher.text, "No additional settings.") << o.label;
        EXPECT_EQ(watcher.owner, o.owner) << o.label;
    }
    DestroyWindow(ownerWindow);

    BoxWatcher watcher;
    watcher.caption = "DLL Message";
    std::thread thread(&BoxWatcher::Run, &watcher);
    EXPECT_EQ(someFunction("Hello from the host"), IDOK);
    JoinWithin(thread);
    EXPECT_EQ(watcher.text, "Hello from the host");
    EXPECT_EQ(watcher.owner, nullptr);
}

}  // namespace

namespace {

struct Settings {
    int32_t ring;
    // Filled with known values by a test to show that the DLL leaves the memory after the first
    // field alone.
    int32_t hostsOwn[3];
};

// A copy of the DLL, loaded from a folder of its own, away from the host program.
class PlacedPlugin {
  public:
    PlacedPlugin(const std::string& folder, const std::string& fileName,
                 const std::string& loadName) {
        dir = OwnDirectory() + "placed\\" + folder + "\\";
        // CreateDirectoryA makes one level at a time, so placed comes first. The results are
        // ignored because either folder may already exist; a setup that failed shows up as a null
        // module, which the tests check.
        CreateDirectoryA((OwnDirectory() + "placed").c_str(), nullptr);
        CreateDirectoryA(dir.c_str(), nullptr);
        path = dir + fileName;
        CopyFileA(BuiltDll().c_str(), path.c_str(), FALSE);
        // loadName may differ from fileName: LoadLibrary appends .dll to a name without an
        // extension, and a trailing dot stops that.
        plugin.module = LoadLibraryA((dir + loadName).c_str());
    }
    ~PlacedPlugin() {
        // Windows refuses to delete the file of a loaded DLL, so the library is freed before the
        // folder is emptied.
        if (plugin.module != nullptr) {
            FreeLibrary(plugin.module);
        }
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((dir + "*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                // The search also returns . and .., on which DeleteFileA simply fails. The folder
                // must be empty and the search closed before it can be removed.
                DeleteFileA((dir + found.cFileName).c_str());
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        RemoveDirectoryA(dir.c_str());
    }

    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((dir + "*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                // Leaves out . and .., which are directories too.
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    names.emplace_back(found.cFileName);
                }
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        return names;
    }

    int Get(Settings& settings) {
        return plugin.Get<int(__stdcall*)(Settings*)>("GetPhoneSettings")(&settings);
    }
    int Save(Settings& settings) {
        return plugin.Get<int(__stdcall*)(Settings*)>("SavePhoneSettings")(&settings);
    }

    std::string dir;
    std::string path;
    Plugin plugin;
};

TEST(PlacedDllSettings, FileLandsBesideTheDllWithWindowsLineEnds) {
    PlacedPlugin placed("plugins", "PhoneVK71.dll", "PhoneVK71.dll");
    ASSERT_NE(placed.plugin.module, nullptr);
    Settings settings{1, {7, 7, 7}};
    EXPECT_EQ(placed.Save(settings), 0);
    EXPECT_EQ(ReadFile(placed.dir + "PhoneVK71.cfg"), "{\r\n   \"ring\" : 1\r\n}\r\n");
    // The settings file takes its name and folder from the DLL, not from the program that loaded
    // it.
    EXPECT_FALSE(Exists(OwnDirectory() + "host_dll_tests.cfg"));

    for (int32_t value : {0, 1, -1, INT32_MIN, INT32_MAX}) {
        settings.ring = value;
        EXPECT_EQ(placed.Save(settings), 0) << value;
        // Overwrites the saved value first, so a load that returned 0 without writing ring would
        // fail the next check.
        settings.ring = 12345;
        EXPECT_EQ(placed.Get(settings), 0);
        EXPECT_EQ(settings.ring, value);
    }
    EXPECT_EQ(settings.hostsOwn[0], 7) << "only the first field is the plug-in's";
    EXPECT_EQ(placed.Files(), (std::vector<std::string>{"PhoneVK71.cfg", "PhoneVK71.dll"}));
}

TEST(PlacedDllSettings, OnlyTheLastExtensionIsReplaced) {
    PlacedPlugin placed("old", "handset.old.dll", "handset.old.dll");
    ASSERT_NE(placed.plugin.module, nullptr);
    Settings settings{0, {}};
    EXPECT_EQ(placed.Save(settings), 0);
    EXPECT_TRUE(Exists(placed.dir + "handset.old.cfg"));
    EXPECT_EQ(placed.Files().size(), 2u);
}

TEST(PlacedDllSettings, NoSettingsPathWhenTheOnlyDotIsInAFolderName) {
    // The file is called handset, without a dot, and is loaded as "handset." to keep .dll from
    // being added. The last dot of the path then sits in conf.d, and cutting there would name a
    // file conf.cfg outside the folder.
    PlacedPlugin placed("conf.d", "handset", "handset.");
    ASSERT_NE(placed.plugin.module, nullptr);
    Settings settings{0, {}};
    EXPECT_EQ(placed.Get(settings), 0);
    // Without a settings path a load still succeeds and gives the default of 1, while a save
    // reports -1 and writes nothing.
    EXPECT_EQ(settings.ring, 1);
    EXPECT_EQ(placed.Save(settings), -1);
    EXPECT_EQ(placed.Files(), (std::vector<std::string>{"handset"}));

    void* capabilities = nullptr;
    placed.plugin.Get<void(__stdcall*)(void**)>("GetPhoneCapabilities")(&capabilities);
    EXPECT_EQ(static_cast<const unsigned char*>(capabilities)[4], 1) << "settingsQueried";
}

}  // namespace

namespace {

// Opens the file as a virus scanner or an indexer does: reading, without delete sharing.
HANDLE HoldOpen(const std::string& path) {
    // While this handle is open the file cannot be deleted or replaced, but ReadFile can still
    // open it, which the test uses to compare contents.
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// Takes over the handle: a test that starts this thread must not close it as well.
DWORD WINAPI CloseSoon(LPVOID file) {
    Sleep(60);  // well inside the time a save keeps trying
    CloseHandle(static_cast<HANDLE>(file));
    return 0;
}

TEST(PlacedDllSettings, SaveWaitsForAFileHeldOpenForAMoment) {
    PlacedPlugin placed("held", "PhoneVK71.dll", "PhoneVK71.dll");
    ASSERT_NE(placed.plugin.module, nullptr);
    Settings settings{4, {}};
    ASSERT_EQ(placed.Save(settings), 0);
    const std::string cfg = placed.dir + "PhoneVK71.cfg";

    HANDLE held = HoldOpen(cfg);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    HANDLE release = CreateThread(nullptr, 0, &CloseSoon, held, 0, nullptr);
    ASSERT_NE(release, nullptr);
    settings.ring = 9;
    EXPECT_EQ(placed.Save(settings), 0) << "the save lands once the file is let go";
    JoinWithin(release);
    CloseHandle(release);
    Settings loaded{0, {}};
    placed.Get(loaded);
    EXPECT_EQ(loaded.ring, 9);

    held = HoldOpen(cfg);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::string before = ReadFile(cfg);
    settings.ring = 11;
    EXPECT_EQ(placed.Save(settings), -1) << "held for longer than a save keeps trying";
    EXPECT_EQ(ReadFile(cfg), before) << "the old file stays whole";
    CloseHandle(held);
    std::vector<std::string> files = placed.Files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"PhoneVK71.cfg", "PhoneVK71.dll"}))
        << "no temporary file is left behind";
}

// Opens the file as a program that keeps it to itself does: no sharing at all.
HANDLE HoldAlone(const std::string& path, DWORD disposition) {
    // A share mode of 0 shuts out readers too, unlike HoldOpen, so it makes a load wait and not
    // just a save.
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, 0,
                       nullptr);
}

TEST(PlacedDllSettings, LoadWaitsForAFileHeldOpenForAMoment) {
    PlacedPlugin placed("held-alone", "PhoneVK71.dll", "PhoneVK71.dll");
    ASSERT_NE(placed.plugin.module, nullptr);
    Settings settings{4, {}};
    ASSERT_EQ(placed.Save(settings), 0);
    const std::string cfg = placed.dir + "PhoneVK71.cfg";

    HANDLE held = HoldAlone(cfg, OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    HANDLE release = CreateThread(nullptr, 0, &CloseSoon, held, 0, nullptr);
    ASSERT_NE(release, nullptr);
    Settings loaded{0, {}};
    EXPECT_EQ(placed.Get(loaded), 0);
    EXPECT_EQ(loaded.ring, 4) << "the stored value, once the file is let go";
    JoinWithin(release);
    CloseHandle(release);

    held = HoldAlone(cfg, OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    loaded.ring = 0;
    EXPECT_EQ(placed.Get(loaded), 0);
    EXPECT_EQ(loaded.ring, 1) << "held for longer than a load keeps trying: the default";
    CloseHandle(held);
    loaded.ring = 0;
    placed.Get(loaded);
    EXPECT_EQ(loaded.ring, 4);
}

TEST(PlacedDllSettings, FileHeldUnderATemporaryNameDoesNotStopASave) {
    // What an earlier save of another program left beside the settings file, and still
    // holds: the file as the settings path with its last character replaced by '~'.
    PlacedPlugin placed("held-temporary", "PhoneVK71.dll", "PhoneVK71.dll");
    ASSERT_NE(placed.plugin.module, nullptr);
    const std::string other = placed.dir + "PhoneVK71.cf~";
    // CREATE_NEW fails if the file is already there, so the test is sure to hold a file it made
    // itself. With no sharing, a save that insisted on this name could not open it.
    HANDLE held = HoldAlone(other, CREATE_NEW);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // Six characters without a terminating null, which is what the comparison after the save
    // expects.
    ASSERT_TRUE(WriteFile(held, "theirs", 6, &written, nullptr));
    Settings settings{8, {}};
    EXPECT_EQ(placed.Save(settings), 0);
    CloseHandle(held);
    EXPECT_EQ(ReadFile(placed.dir + "PhoneVK71.cfg"), "{\r\n   \"ring\" : 8\r\n}\r\n");
    EXPECT_EQ(ReadFile(other), "theirs") << "another program's file is left alone";
    std::vector<std::string> files = placed.Files();
    std::sort(files.begin(), files.end());
    // In sorted order cfg comes before cf~, since 'g' has a lower code than '~'.
    EXPECT_EQ(files, (std::vector<std::string>{"PhoneVK71.cfg", "PhoneVK71.cf~", "PhoneVK71.dll"}));
}

TEST(PlacedDllSettings, SettingsPathAtTheLengthLimitStillSaves) {
    // A folder name that makes the settings path MAX_PATH - 1 characters long.
    const std::string base = OwnDirectory() + "placed\\";
    const size_t fixed = base.size() + std::string("\\PhoneVK71.cfg").size();
    ASSERT_LT(fixed, static_cast<size_t>(MAX_PATH - 1));
    // With a base of 40 characters and 14 for the backslash and file name, 259 - 54 leaves 205
    // letters. The folder then comes to 245 characters, within the 248 that CreateDirectoryA
    // takes.
    const std::string folder(MAX_PATH - 1 - fixed, 'L');
    PlacedPlugin placed(folder, "PhoneVK71.dll", "PhoneVK71.dll");
    ASSERT_EQ((placed.dir + "PhoneVK71.cfg").size(), static_cast<size_t>(MAX_PATH - 1));
    ASSERT_NE(placed.plugin.module, nullptr);
    Settings settings{6, {}};
    // There is no room for a temporary name longer than the settings file's own, so a save that
    // needed one would fail here.
    EXPECT_EQ(placed.Save(settings), 0);
    Settings loaded{0, {}};
    placed.Get(loaded);
    EXPECT_EQ(loaded.ring, 6);
}

TEST(Unloading, RightAfterDisconnect) {
    // When Disconnect returns the worker's thread runs none of the DLL's code: it keeps
    // the DLL loaded itself until its very end, so the host may unload at once.
    for (int i = 0; i < 10; ++i) {
        Plugin plugin;
        plugin.module = LoadLibraryA(BuiltDll().c_str());
        ASSERT_NE(plugin.module, nullptr);
        ASSERT_EQ(plugin.Get<int(__stdcall*)()>("Connect")(), 0);
        ASSERT_EQ(plugin.Get<int(__stdcall*)()>("Disconnect")(), 0);
        FreeLibrary(plugin.module);
    }
    bool unloaded = false;
    for (int i = 0; i < 500 && !unloaded; ++i) {
        // GetModuleHandleA adds no reference, so asking does not keep the DLL loaded. The wait is
        // limited to about 5 seconds, as the worker may let go slightly after FreeLibrary.
        unloaded = GetModuleHandleA(BuiltDll().c_str()) == nullptr;
        Sleep(10);
    }
    EXPECT_TRUE(unloaded) << "the last worker let go of its reference";
}

// A host that loads and unloads the plug-in again and again keeps no handle of it: the
// runtime linked into the DLL keeps nothing of the host's threads, and the worker's
// thread and handles go with Disconnect. The first cycle does what the host's own
// runtime does once. The settings file whose ring is no number makes the settings code
// throw and catch on the host's thread.
TEST(Unloading, LoadAndUnloadLeaveNoHandleBehind) {
    enum class Calls { None, ConnectAndDisconnect, SettingsThatThrow };
    const struct {
        const char* label;
        Calls calls;
    } cases[] = {{"no entry point called", Calls::None},
                 {"Connect and Disconnect", Calls::ConnectAndDisconnect},
                 {"an exception on the host's thread", Calls::SettingsThatThrow}};
    PlacedPlugin placed("handles", "PhoneVK71.dll", "PhoneVK71.dll");
    ASSERT_NE(placed.plugin.module, nullptr);
    FreeLibrary(placed.plugin.module);
    placed.plugin.module = nullptr;
    std::ofstream(placed.dir + "PhoneVK71.cfg") << "{\n   \"ring\" : \"loud\"\n}\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string dll = c.calls == Calls::SettingsThatThrow ? placed.path : BuiltDll();
        auto cycle = [&] {
            Plugin plugin;
            plugin.module = LoadLibraryA(dll.c_str());
            if (plugin.module == nullptr) {
                return false;
            }
            if (c.calls == Calls::ConnectAndDisconnect) {
                plugin.Get<int(__stdcall*)()>("Connect")();
                Sleep(60);  // the worker's first tick tries to open the handset
                plugin.Get<int(__stdcall*)()>("Disconnect")();
            } else if (c.calls == Calls::SettingsThatThrow) {
                Settings settings{};
                plugin.Get<int(__stdcall*)(Settings*)>("GetPhoneSettings")(&settings);
            }
            FreeLibrary(plugin.module);
            // At once: once Disconnect has returned, nothing of the worker holds the
            // library, so the next load starts from a first load's state.
            return GetModuleHandleA(dll.c_str()) == nullptr;
        };
        ASSERT_TRUE(cycle());
        const long before = ProcessHandleCount();
        ASSERT_GT(before, 0) << "the system's handle list";
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(cycle()) << "cycle " << i << ": the DLL did not go";
        }
        EXPECT_EQ(ProcessHandleCount(), before) << "over 50 loads and unloads";
    }
}

// A host that disconnects inside a log callback and frees the library from another
// thread the moment that Disconnect has returned, while the worker still finishes its
// shutdown in the DLL's code: the worker's own reference keeps the DLL loaded until the
// thread has left it.
struct UnloadingHost {
    // Set by the worker's thread inside the callback, while unloading goes the other way; together
    // they order the steps of the two threads.
    std::atomic<bool> disconnected{false};
    std::atomic<bool> unloading{false};
    int(__stdcall* disconnect)() = nullptr;

    static int __stdcall OnLog(void* cookie, const char* text) {
        auto* host = static_cast<UnloadingHost*>(cookie);
        // SetCallbacks sends its greeting through this callback too, on the host's thread.
        // Matching the text makes Disconnect run on the worker's thread.
        if (std::string(text) == "Running VK-71 comm thread\n") {
            // Called on the very thread it stops. If Disconnect waited for that thread to end, it
            // would never return and disconnected would stay false.
            host->disconnect();
            host->disconnected = true;
            // Stays inside the callback until the host is about to free the library, but for 1000
            // rounds at most, so a failed test does not hang.
            for (int i = 0; i < 1000 && !host->unloading.load(); ++i) {
                Sleep(1);
            }
            Sleep(50);  // the host thread has freed the library by now
        }
        return 0;
    }
};

// A crash in any thread ends the program at once with its address, instead of
// waiting for a debugger.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
    std::fprintf(stderr, "crash: exception 0x%08lX at %p\n",
                 exception->ExceptionRecord->ExceptionCode,
                 exception->ExceptionRecord->ExceptionAddress);
    // Pushes the message out before the process ends. ExitProcess does not return, so no result is
    // needed.
    std::fflush(stderr);
    ExitProcess(3);
}

TEST(Unloading, AtOnceAfterADisconnectInsideACallback) {
    // Stays installed for the rest of the program, so it also covers tests that run after this
    // one.
    SetUnhandledExceptionFilter(&ReportCrash);
    for (int i = 0; i < 5; ++i) {
        Plugin plugin;
        plugin.module = LoadLibraryA(BuiltDll().c_str());
        ASSERT_NE(plugin.module, nullptr);
        UnloadingHost host;
        // Looked up before Connect, because the callback can use it as soon as the worker starts.
        host.disconnect = plugin.Get<int(__stdcall*)()>("Disconnect");
        plugin.Get<void(__stdcall*)(void*, LogFn, ConnectFn, KeyFn)>("SetCallbacks")(
            &host, &UnloadingHost::OnLog, IgnoreConnect, IgnoreKey);
        ASSERT_EQ(plugin.Get<int(__stdcall*)()>("Connect")(), 0);
        for (int wait = 0; wait < 5000 && !host.disconnected.load(); ++wait) {
            Sleep(1);
        }
        ASSERT_TRUE(host.disconnected.load());
        // Releases the callback, whose 50 ms pause lets FreeLibrary happen before it returns into
        // the DLL's code.
        host.unloading = true;
        FreeLibrary(plugin.module);
        // The worker ends a moment later; only then does the DLL go.
        bool unloaded = false;
        // Also keeps host alive while the worker finishes, since the callback reads it through the
        // cookie.
        for (int wait = 0; wait < 500 && !unloaded; ++wait) {
            unloaded = GetModuleHandleA(BuiltDll().c_str()) == nullptr;
            Sleep(10);
        }
        EXPECT_TRUE(unloaded) << "cycle " << i;
    }
}

}  // namespace

namespace {

std::wstring Wide(const std::string& text) {
    // Widens each char on its own without a code page, which fits paths made of ASCII characters.
    return std::wstring(text.begin(), text.end());
}

TEST(PlacedDllSettings, PathCutByTheModuleBufferGivesNoSettingsPath) {
    // A folder whose name holds a dot near where a 260-character buffer would cut the
    // library's path: a cut path would name a file there.
    const std::string base = OwnDirectory() + "placed\\";
    CreateDirectoryA(base.c_str(), nullptr);
    std::string folder = base;
    const size_t cut = MAX_PATH - 6;
    // With a base of 40 characters this gives 254 - 40 - 1 = 213 letters, so the dot lands at
    // index 253, just inside the first 260 characters. The fallback to 1 keeps the unsigned
    // subtraction from wrapping when the base is already long.
    std::string name(cut > folder.size() + 1 ? cut - folder.size() - 1 : 1, 'c');
    name += ".long-folder-past-the-limit";
    folder += name;
    const std::wstring longFolder = L"\\\\?\\" + Wide(folder);
    // A folder left by an earlier run is accepted.
    ASSERT_TRUE(CreateDirectoryW(longFolder.c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    const std::wstring dll = longFolder + L"\\PhoneVK71.dll";
    ASSERT_TRUE(CopyFileW(Wide(BuiltDll()).c_str(), dll.c_str(), FALSE));
    HMODULE module = LoadLibraryW(dll.c_str());
    if (module == nullptr) {
        // No PlacedPlugin cleans up here, so each way out of the test removes the file and folder
        // itself.
        DeleteFileW(dll.c_str());
        RemoveDirectoryW(longFolder.c_str());
        GTEST_SKIP() << "this system cannot load a library from a path this long";
    }
    Plugin plugin;
    plugin.module = module;
    Settings settings{7, {}};
    EXPECT_EQ(plugin.Get<int(__stdcall*)(Settings*)>("GetPhoneSettings")(&settings), 0);
    // The default replaces the 7, as for a library whose path has no extension.
    EXPECT_EQ(settings.ring, 1);
    settings.ring = 7;
    EXPECT_EQ(plugin.Get<int(__stdcall*)(Settings*)>("SavePhoneSettings")(&settings), -1);
    // Has to come before the clean-up at the end, since a loaded library's file cannot be deleted.
    FreeLibrary(module);

    // Nothing was written: neither beside the library nor where a cut path would point.
    WIN32_FIND_DATAW found;
    int files = 0;
    HANDLE search = FindFirstFileW((longFolder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            files += !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    EXPECT_EQ(files, 1) << "only the library";
    // Rebuilds what a 260-character buffer would hold. In the example above it ends in ".long-f",
    // and replacing from that dot gives a .cfg file next to the long folder.
    const std::string cutPath = (folder + "\\PhoneVK71.dll").substr(0, MAX_PATH);
    const std::string cutSettings = cutPath.substr(0, cutPath.rfind('.')) + ".cfg";
    EXPECT_FALSE(Exists(cutSettings)) << cutSettings;
    DeleteFileW(dll.c_str());
    RemoveDirectoryW(longFolder.c_str());
}

// The DLL's thread keys are freed only after its static objects are destroyed: the probe
// library, linked with the same replacements, has an object that uses a key as it goes.
TEST(RuntimeKeys, OutliveTheLibrarysStaticObjects) {
    for (int i = 0; i < 3; ++i) {
        HMODULE probe = LoadLibraryA((OwnDirectory() + "key_order_probe.dll").c_str());
        ASSERT_NE(probe, nullptr);
        int report = 0;
        const auto reportInto = reinterpret_cast<void (*)(int*)>(
            reinterpret_cast<void*>(GetProcAddress(probe, "ReportInto")));
        ASSERT_NE(reportInto, nullptr);
        reportInto(&report);
        FreeLibrary(probe);
        EXPECT_EQ(report, 1) << "load " << i << ": 2 when the key was gone, 0 when not destroyed";
    }
}

}  // namespace
