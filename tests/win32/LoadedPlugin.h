// The shipped DLL loaded by path, as the softphone loads it, with host callbacks that
// record what the plug-in tells the host. For the programs that drive the DLL through
// the virtual driver in real time.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class LoadedPlugin {
  public:
    struct KeyEvent {
        int key;
        int state;
        int64_t ticks;  // QueryPerformanceCounter when lpKey was called
    };

    typedef int(__stdcall* LogFn)(void*, const char*);
    typedef int(__stdcall* ConnectFn)(void*, uint32_t, uint32_t);
    typedef int(__stdcall* KeyFn)(void*, int, int);

    // The DLL beside the running program.
    static std::string BuiltDll() {
        char path[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string text(path);
        return text.substr(0, text.find_last_of('\\') + 1) + "PhoneVK71.dll";
    }

    static int64_t Now() {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return now.QuadPart;
    }

    // Meant for the difference of two Now() values: at 10,000,000 ticks a second, 25,000 ticks
    // give 2.5 ms. The double arithmetic keeps the fraction.
    static double Milliseconds(int64_t ticks) {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return 1000.0 * static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
    }

    explicit LoadedPlugin(const std::string& path = BuiltDll())
        : module(LoadLibraryA(path.c_str())) {}

    ~LoadedPlugin() {
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }

    // A copy would free the same module twice, and the DLL would still hold the address of the
    // first object.
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    bool Loaded() const { return module != nullptr; }

    // Lets the library go, as the host does before it loads it again; what the host was
    // told stays recorded, and the callbacks stay callable.
    void Unload() {
        if (module != nullptr) {
            FreeLibrary(module);
            module = nullptr;
        }
    }

    // Offset 4 of the capabilities record: whether the settings were queried.
    bool SettingsQueried() const {
        const uint8_t* capabilities = nullptr;
        Get<void(__stdcall*)(const uint8_t**)>("GetPhoneCapabilities")(&capabilities);
        return capabilities != nullptr && capabilities[4] != 0;
    }
    int GetPhoneSettings() {
        int32_t ring = 0;
        Get<int(__stdcall*)(int32_t*)>("GetPhoneSettings")(&ring);
        return ring;
    }

    void SetCallbacks() {
        Get<void(__stdcall*)(void*, LogFn, ConnectFn, KeyFn)>("SetCallbacks")(
            this, RecordLog, IgnoreConnect, RecordKey);
    }
    int Connect() { return Get<int(__stdcall*)()>("Connect")(); }
    int Disconnect() { return Get<int(__stdcall*)()>("Disconnect")(); }
    int SetRegistrationState(int state) {
        return Get<int(__stdcall*)(int)>("SetRegistrationState")(state);
    }
    int SetCallState(int state, const char* text) {
        return Get<int(__stdcall*)(int, const char*)>("SetCallState")(state, text);
    }
    int Ring(int state) { return Get<int(__stdcall*)(int)>("Ring")(state); }

    std::vector<std::string> Logs() {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy made under the lock, so the caller can go through it while callbacks add
        // more.
        return logs;
    }
    std::vector<KeyEvent> Keys() {
        std::lock_guard<std::mutex> lock(mutex);
        return keys;
    }

    // Waits until done() holds over the recorded logs and keys, at most timeoutMs.
    bool WaitFor(const std::function<bool(const std::vector<std::string>&,
                                          const std::vector<KeyEvent>&)>& done,
                 int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before the first wait, so events already recorded count at once.
        // It runs with the mutex held, so done must not call Logs or Keys, which would lock it
        // again. On a timeout the result is that of a last test.
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return done(logs, keys); });
    }

    // Waits until the log line (without its newline) has come count times in all.
    bool WaitForLog(const std::string& line, int timeoutMs, size_t count = 1) {
        return WaitFor(
            [&](const std::vector<std::string>& lines, const std::vector<KeyEvent>&) {
                size_t seen = 0;
                for (const std::string& l : lines) {
                    // Compares the whole line with its newline put back. Records are never
                    // cleared, so waiting for a second occurrence needs a count of 2.
                    seen += l == line + "\n";
                }
                return seen >= count;
            },
            timeoutMs);
    }

    bool WaitForKeys(size_t count, int timeoutMs) {
        return WaitFor([&](const std::vector<std::string>&,
                           const std::vector<KeyEvent>& events) { return events.size() >= count; },
                       timeoutMs);
    }

  private:
    template <class F>
    F Get(const char* name) const {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    }

    static int __stdcall RecordLog(void* cookie, const char* text) {
        auto* self = static_cast<LoadedPlugin*>(cookie);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->logs.emplace_back(text);
        }
        // Signalled after the lock is released, so a woken waiter can take the mutex straight
        // away.
        self->changed.notify_all();
        return 0;
    }
    static int __stdcall RecordKey(void* cookie, int key, int state) {
        // Read before the lock is taken, so time spent waiting for the mutex does not distort the
        // event's time.
        const int64_t now = Now();
        auto* self = static_cast<LoadedPlugin*>(cookie);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->keys.push_back({key, state, now});
        }
        self->changed.notify_all();
        return 0;
    }
    // Stands in for the connect callback, so that the set passed to SetCallbacks has no null.
    static int __stdcall IgnoreConnect(void*, uint32_t, uint32_t) { return 0; }

    HMODULE module;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> logs;
    std::vector<KeyEvent> keys;
};
