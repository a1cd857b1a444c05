// The entry points that the host finds in the export table. None of them lets an
// exception out: a failure inside becomes the entry point's documented result.
#include "plugin/Phone.h"

#include "core/HostCallbacks.h"
#include "core/NeverDestroyed.h"
#include "plugin/MessageBox.h"
#include "plugin/PhoneInternal.h"
#include "settings/Settings.h"
#include "worker/PhoneState.h"
#include "worker/WorkerLifecycle.h"

namespace {

PhoneCapabilities phoneCapabilities{};

// What the host's state calls change and every worker takes its work from; it keeps
// its values across Disconnect and Connect, and outlives a worker that still runs while
// the process ends.
NeverDestroyed<PhoneState> phoneState;

constexpr char kGreeting[] = "Phone DLL for VK71 loaded\n";

// Runs an entry point's work so that nothing it throws (a failed allocation or lock)
// reaches the host.
template <class Work>
void Guarded(Work work) noexcept {
    try {
        work();
    } catch (...) {
    }
}

void MarkSettingsQueried() {
    __atomic_store_n(&phoneCapabilities.settingsQueried, 1, __ATOMIC_RELAXED);
}

}  // namespace

int ConnectWith(const WorkerEnvironment& environment) {
    Guarded([&environment] { StartWorker(phoneState.Get(), environment); });
    return 0;
}

extern "C" {

int PHONE_API Connect(void) {
    Guarded([] { ConnectWith(SystemWorkerEnvironment()); });
    return 0;
}

int PHONE_API Disconnect(void) {
    Guarded([] { StopWorker(); });
    return 0;
}

void PHONE_API GetPhoneCapabilities(PhoneCapabilities** capabilities) {
    if (capabilities != nullptr) {
        *capabilities = &phoneCapabilities;
    }
}

void PHONE_API GetPhoneInterfaceDescription(PhoneInterfaceDescription* description) {
    if (description != nullptr) {
        description->first = 1;
        description->second = 0;
    }
}

int PHONE_API GetPhoneSettings(PhoneSettings* settings) {
    // Marked first, so that every way out of the load leaves the mark the host looks
    // for; and again once ring holds the file's value, so that a host reading the record
    // from another thread finds the mark set no earlier than the value.
    MarkSettingsQueried();
    if (settings != nullptr) {
        settings->ring = LoadRing();
    }
    MarkSettingsQueried();
    return 0;
}

int PHONE_API Ring(int state) {
    Guarded([state] { phoneState.Get().SetRing(state); });
    return 0;
}

int PHONE_API SavePhoneSettings(PhoneSettings* settings) {
    return settings != nullptr ? SaveRing(settings->ring) : -1;
}

int PHONE_API SetCallState(int state, const char* display) {
    // Out of memory for the text: the state stays as it was.
    Guarded([state, display] { phoneState.Get().SetCall(state, display); });
    return 0;
}

void PHONE_API SetCallbacks(void* cookie, LogCallback lpLog, ConnectCallback lpConnect,
                            KeyCallback lpKey) {
    if (cookie == nullptr || lpLog == nullptr || lpConnect == nullptr || lpKey == nullptr) {
        return;
    }
    bool stored = false;
    Guarded([&] {
        StoreHostCallbacks(HostCallbacks{cookie, lpLog, lpConnect, lpKey});
        stored = true;
    });
    if (stored) {
        lpLog(cookie, kGreeting);
    }
}

int PHONE_API SetRegistrationState(int state) {
    Guarded([state] { phoneState.Get().SetRegistration(state); });
    return 0;
}

int PHONE_API ShowSettings(void* owner) {
    return ShowInformationBox(owner, "No additional settings.", "Device DLL");
}

int PHONE_CDECL SomeFunction(const char* text) {
    return ShowInformationBox(nullptr, text, "DLL Message");
}

}  // extern "C"
