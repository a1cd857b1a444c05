// The entry points that the host finds in the export table. None of them lets an
// exception out: a failure inside becomes the entry point's documented result.
#include "plugin/Phone.h"

#include "plugin/HostCallbacks.h"
#include "plugin/MessageBox.h"
#include "settings/Settings.h"
#include "worker/PhoneState.h"

namespace {

PhoneCapabilities phoneCapabilities{};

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

}  // namespace

PhoneCapabilities& Capabilities() {
    return phoneCapabilities;
}

extern "C" {

int PHONE_API Connect(void) {
    Guarded([] { StartWorker(); });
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
    return LoadPhoneSettings(settings);
}

int PHONE_API Ring(int state) {
    Guarded([state] { SetRing(state); });
    return 0;
}

int PHONE_API SavePhoneSettings(PhoneSettings* settings) {
    return StorePhoneSettings(settings);
}

int PHONE_API SetCallState(int state, const char* display) {
    // Out of memory for the text: the state stays as it was.
    Guarded([state, display] { SetCall(state, display); });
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
    Guarded([state] { SetRegistration(state); });
    return 0;
}

int PHONE_API ShowSettings(void* owner) {
    return ShowInformationBox(owner, "No additional settings.", "Device DLL");
}

int PHONE_CDECL SomeFunction(const char* text) {
    return ShowInformationBox(nullptr, text, "DLL Message");
}

}  // extern "C"
