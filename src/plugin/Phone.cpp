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

}  // namespace

PhoneCapabilities& Capabilities() {
    return phoneCapabilities;
}

extern "C" {

int PHONE_API Connect(void) {
    StartWorker();
    return 0;
}

int PHONE_API Disconnect(void) {
    StopWorker();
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
    SetRing(state);
    return 0;
}

int PHONE_API SavePhoneSettings(PhoneSettings* settings) {
    return StorePhoneSettings(settings);
}

int PHONE_API SetCallState(int state, const char* display) {
    try {
        SetCall(state, display);
    } catch (...) {
        // Out of memory for the text: the state stays as it was.
    }
    return 0;
}

void PHONE_API SetCallbacks(void* cookie, LogCallback lpLog, ConnectCallback lpConnect,
                            KeyCallback lpKey) {
    if (cookie == nullptr || lpLog == nullptr || lpConnect == nullptr || lpKey == nullptr) {
        return;
    }
    StoreHostCallbacks(HostCallbacks{cookie, lpLog, lpConnect, lpKey});
    lpLog(cookie, kGreeting);
}

int PHONE_API SetRegistrationState(int state) {
    SetRegistration(state);
    return 0;
}

int PHONE_API ShowSettings(void* owner) {
    return ShowInformationBox(owner, "No additional settings.", "Device DLL");
}

int PHONE_CDECL SomeFunction(const char* text) {
    return ShowInformationBox(nullptr, text, "DLL Message");
}

}  // extern "C"
