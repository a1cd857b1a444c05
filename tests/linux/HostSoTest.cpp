// The Linux build of the plug-in as a host sees it: a shared library loaded by path.
#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace
