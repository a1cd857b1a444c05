// The Linux build of the plug-in as a host sees it: a shared library loaded by path.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "plugin/Phone.h"

namespace {

// The library built beside this program, or another build of it, such as the one a
// release archive holds, named by VK71_PLUGIN_LIBRARY.
std::string PluginLibrary() {
    const char* named = std::getenv("VK71_PLUGIN_LIBRARY");
    return named != nullptr && *named != '\0' ? named : VK71_PLUGIN_LIBRARY;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A copy of the plug-in in a folder of its own, loaded from there.
class PlacedLibrary {
  public:
    PlacedLibrary(const std::string& folder, const std::string& name) {
        base = ::testing::TempDir() + "vk71-placed-" + std::to_string(getpid());
        mkdir(base.c_str(), 0755);
        dir = base + "/" + folder + "/";
        mkdir(dir.c_str(), 0755);
        path = dir + name;
        std::ofstream(path, std::ios::binary) << ReadFile(PluginLibrary());
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~PlacedLibrary() {
        if (handle != nullptr) {
            dlclose(handle);
        }
        std::remove(path.c_str());
        rmdir(dir.c_str());
        rmdir(base.c_str());
    }
    template <class F>
    F Get(const char* name) const {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    std::string base;
    std::string dir;
    std::string path;
    void* handle = nullptr;
};

std::string greeting;
int Log(void*, const char* text) {
    greeting = text;
    return 0;
}
int Ignore3(void*, int, int) {
    return 0;
}
int Ignore2(void*, unsigned, unsigned) {
    return 0;
}

TEST(SharedLibrary, TwelveEntryPointsByName) {
    void* library = dlopen(PluginLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name :
         {"Connect", "Disconnect", "GetPhoneCapabilities", "GetPhoneInterfaceDescription",
          "GetPhoneSettings", "Ring", "SavePhoneSettings", "SetCallState", "SetCallbacks",
          "SetRegistrationState", "ShowSettings", "SomeFunction"}) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    EXPECT_EQ(dlsym(library, "HostLog"), nullptr) << "nothing else is exported";
    auto setCallbacks =
        reinterpret_cast<void (*)(void*, int (*)(void*, const char*),
                                  int (*)(void*, unsigned, unsigned), int (*)(void*, int, int))>(
            dlsym(library, "SetCallbacks"));
    int cookie = 0;
    setCallbacks(&cookie, Log, Ignore2, Ignore3);
    EXPECT_EQ(greeting, "Phone DLL for VK71 loaded\n");
    dlclose(library);
}

TEST(SharedLibrary, UnloadedRightAfterDisconnect) {
    // The worker's thread has left the library's code when Disconnect returns, so the
    // host may unload it at once, as hosts do when they close.
    for (int i = 0; i < 20; ++i) {
        void* library = dlopen(VK71_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto connect = reinterpret_cast<int (*)()>(dlsym(library, "Connect"));
        auto disconnect = reinterpret_cast<int (*)()>(dlsym(library, "Disconnect"));
        ASSERT_EQ(connect(), 0);
        ASSERT_EQ(disconnect(), 0);
        ASSERT_EQ(dlclose(library), 0);
        EXPECT_EQ(dlopen(VK71_PLUGIN_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr)
            << "the library was unloaded";
    }
}

// A host that disconnects inside a log callback, and unloads the library from another
// thread the moment that Disconnect has returned, while the worker still finishes its
// shutdown in the library's code.
struct UnloadingHost {
    std::atomic<bool> disconnected{false};
    std::atomic<bool> unloading{false};
    std::atomic<bool> returning{false};  // the callback goes back into the library
    int (*disconnect)() = nullptr;

    static int OnLog(void* cookie, const char* text) {
        auto* host = static_cast<UnloadingHost*>(cookie);
        if (std::string(text) == "Running VK-71 comm thread\n") {
            host->disconnect();
            host->disconnected = true;
            for (int i = 0; i < 1000 && !host->unloading.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The host thread is inside dlclose now, or has returned from it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            host->returning = true;
        }
        return 0;
    }
};

// Connects, disconnects from inside the log callback, and unloads the library at once.
void ConnectDisconnectInACallbackAndUnload() {
    void* library = dlopen(VK71_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    UnloadingHost host;
    host.disconnect = reinterpret_cast<int (*)()>(dlsym(library, "Disconnect"));
    auto setCallbacks =
        reinterpret_cast<void (*)(void*, int (*)(void*, const char*),
                                  int (*)(void*, unsigned, unsigned), int (*)(void*, int, int))>(
            dlsym(library, "SetCallbacks"));
    auto connect = reinterpret_cast<int (*)()>(dlsym(library, "Connect"));
    setCallbacks(&host, &UnloadingHost::OnLog, Ignore2, Ignore3);
    ASSERT_EQ(connect(), 0);
    for (int i = 0; i < 5000 && !host.disconnected.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(host.disconnected.load());
    host.unloading = true;
    ASSERT_EQ(dlclose(library), 0);
    // A library unmapped under the worker would not always crash: the next load may map
    // it at the same place. So the order is what is checked.
    EXPECT_TRUE(host.returning.load()) << "dlclose returned while the worker was still busy";
    EXPECT_EQ(dlopen(VK71_PLUGIN_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the library was unloaded once its worker had left";
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VK71_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(VK71_THREAD_SANITIZER)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

int ThreadCount() {
    int threads = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (tasks != nullptr && readdir(tasks) != nullptr) {
        ++threads;
    }
    if (tasks != nullptr) {
        closedir(tasks);
    }
    return threads - 2;  // . and ..
}

long AddressSpaceKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) {
            return std::atol(line.c_str() + 7);
        }
    }
    return 0;
}

TEST(SharedLibrary, UnloadedAtOnceAfterADisconnectInsideACallback) {
    ConnectDisconnectInACallbackAndUnload();
}

TEST(SharedLibrary, CyclesOfCallbackDisconnectAndUnloadLeaveNoThread) {
    ConnectDisconnectInACallbackAndUnload();  // the first load's lasting costs
    const int threads = ThreadCount();
    const long before = AddressSpaceKiB();
    for (int i = 0; i < 30; ++i) {
        ConnectDisconnectInACallbackAndUnload();
    }
    EXPECT_EQ(ThreadCount(), threads) << "every worker thread was waited for";
    if (!kThreadSanitizer) {  // whose own mappings grow with every load of a library
        EXPECT_LT(AddressSpaceKiB() - before, 8 * 1024)
            << "less than one thread stack in all: no stack was left behind";
    }
}

TEST(SharedLibrary, SettingsLieBesideTheLibrary) {
    PlacedLibrary placed("plugins", "handset.so");
    ASSERT_NE(placed.handle, nullptr) << dlerror();
    PhoneSettings settings{1};
    EXPECT_EQ(placed.Get<int (*)(PhoneSettings*)>("SavePhoneSettings")(&settings), 0);
    EXPECT_EQ(ReadFile(placed.dir + "handset.cfg"), "{\n   \"ring\" : 1\n}\n");
    settings.ring = 0;
    EXPECT_EQ(placed.Get<int (*)(PhoneSettings*)>("GetPhoneSettings")(&settings), 0);
    EXPECT_EQ(settings.ring, 1);
    std::remove((placed.dir + "handset.cfg").c_str());

    PlacedLibrary dotted("conf.d", "handset");
    ASSERT_NE(dotted.handle, nullptr) << dlerror();
    EXPECT_EQ(dotted.Get<int (*)(PhoneSettings*)>("SavePhoneSettings")(&settings), -1);
    EXPECT_EQ(dotted.Get<int (*)(PhoneSettings*)>("GetPhoneSettings")(&settings), 0);
    EXPECT_EQ(settings.ring, 1);
}

TEST(SharedLibrary, SettingsFollowTheLibrarysFileWhateverItsName) {
    // The kernel's list of mappings, where the library finds its file, writes a line end
    // in a name as "\012" and marks a removed file with " (deleted)".
    const struct {
        const char* label;
        const char* folder;
        const char* action;  // done to the library's file once loaded
        const char* settings;
    } cases[] = {
        {"plain", "plain", "", "handset.cfg"},
        {"a line end in the folder's name", "line\nend", "", "handset.cfg"},
        {"\\012 itself in the folder's name", "back\\012slash", "", "handset.cfg"},
        {"renamed after loading", "renamed", "rename", "moved.cfg"},
        {"removed after loading (an update replaced it)", "removed", "remove", "handset.cfg"},
    };
    for (const auto& c : cases) {
        PlacedLibrary placed(c.folder, "handset.so");
        ASSERT_NE(placed.handle, nullptr) << c.label << ": " << dlerror();
        const std::string moved = placed.dir + "moved.so";
        if (std::string(c.action) == "rename") {
            ASSERT_EQ(std::rename(placed.path.c_str(), moved.c_str()), 0);
        } else if (std::string(c.action) == "remove") {
            ASSERT_EQ(std::remove(placed.path.c_str()), 0);
        }
        PhoneSettings settings{6};
        EXPECT_EQ(placed.Get<int (*)(PhoneSettings*)>("SavePhoneSettings")(&settings), 0)
            << c.label;
        const std::string written = placed.dir + c.settings;
        EXPECT_EQ(ReadFile(written), "{\n   \"ring\" : 6\n}\n") << c.label;
        settings.ring = 0;
        placed.Get<int (*)(PhoneSettings*)>("GetPhoneSettings")(&settings);
        EXPECT_EQ(settings.ring, 6) << c.label;
        std::remove(written.c_str());
        std::rename(moved.c_str(), placed.path.c_str());
    }
}

// A host whose callback disconnects, as above, and then goes on calling the library
// while the host's thread unloads it: the unloading holds the loader's lock and waits
// for the worker, so nothing the callback reaches may wait for that lock.
struct CallingBackHost {
    std::atomic<bool> disconnected{false};
    std::atomic<bool> unloading{false};
    std::atomic<bool> returning{false};
    void* library = nullptr;

    template <class F>
    F Get(const char* name) const {
        return reinterpret_cast<F>(dlsym(library, name));
    }

    static int OnLog(void* cookie, const char* text) {
        auto* host = static_cast<CallingBackHost*>(cookie);
        if (std::string(text) != "Running VK-71 comm thread\n") {
            return 0;
        }
        // Looked up before the unloading starts: dlsym takes the loader's lock too.
        auto disconnect = host->Get<int (*)()>("Disconnect");
        auto getSettings = host->Get<int (*)(PhoneSettings*)>("GetPhoneSettings");
        auto saveSettings = host->Get<int (*)(PhoneSettings*)>("SavePhoneSettings");
        auto ring = host->Get<int (*)(int)>("Ring");
        auto setCallState = host->Get<int (*)(int, const char*)>("SetCallState");
        auto setRegistration = host->Get<int (*)(int)>("SetRegistrationState");
        auto capabilities = host->Get<void (*)(PhoneCapabilities**)>("GetPhoneCapabilities");
        auto description =
            host->Get<void (*)(PhoneInterfaceDescription*)>("GetPhoneInterfaceDescription");
        auto showSettings = host->Get<int (*)(void*)>("ShowSettings");
        auto someFunction = host->Get<int (*)(const char*)>("SomeFunction");
        disconnect();
        host->disconnected = true;
        for (int i = 0; i < 1000 && !host->unloading.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The host's thread is inside dlclose now.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        PhoneSettings settings{3};
        saveSettings(&settings);
        getSettings(&settings);
        ring(0);
        setCallState(0, "");
        setRegistration(1);
        PhoneCapabilities* record = nullptr;
        capabilities(&record);
        PhoneInterfaceDescription interface {};
        description(&interface);
        showSettings(nullptr);
        someFunction("unloading");
        disconnect();
        host->returning = true;
        return 0;
    }
};

TEST(SharedLibrary, UnloadedWhileACallbackCallsInAfterItsDisconnect) {
    // A hang is the fault, so the rounds run in a child that the test waits for with a
    // deadline: its exit code is the number of the round that went wrong.
    PlacedLibrary placed("calling-back", "handset.so");
    ASSERT_NE(placed.handle, nullptr) << dlerror();
    // Each round's load must be the only one, or its dlclose would unload nothing.
    dlclose(placed.handle);
    placed.handle = nullptr;
    const int rounds = 10;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int round = 1; round <= rounds; ++round) {
            CallingBackHost host;
            host.library = dlopen(placed.path.c_str(), RTLD_NOW | RTLD_LOCAL);
            auto setCallbacks =
                host.Get<void (*)(void*, int (*)(void*, const char*),
                                  int (*)(void*, unsigned, unsigned), int (*)(void*, int, int))>(
                    "SetCallbacks");
            auto connect = host.Get<int (*)()>("Connect");
            if (setCallbacks == nullptr || connect == nullptr) {
                _exit(100 + round);
            }
            setCallbacks(&host, &CallingBackHost::OnLog, Ignore2, Ignore3);
            connect();
            for (int i = 0; i < 5000 && !host.disconnected.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            host.unloading = true;
            if (!host.disconnected.load() || dlclose(host.library) != 0 || !host.returning.load()) {
                _exit(round);
            }
        }
        _exit(0);
    }
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < 60000 && !ended; waited += 10) {
        ended = waitpid(child, &status, WNOHANG) == child;
        if (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    std::remove((placed.dir + "handset.cfg").c_str());
    ASSERT_TRUE(ended) << "the unloading hung: a callback's call waited for the loader's lock";
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the round that went wrong";
}

}  // namespace
