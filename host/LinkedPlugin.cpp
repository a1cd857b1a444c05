/*
 * Puts the plug-in's functions, called directly in this program, behind the PluginApi interface.
 * Each method passes its arguments on and hands back what the function returns; Connect alone
 * differs, as it also supplies the WorkerEnvironment given to LinkedPlugin.
 */
#include "PluginApi.h"
#include "plugin/PhoneInternal.h"
#include "worker/WorkerEnvironment.h"

namespace {

class LinkedPluginApi final : public PluginApi {
  public:
    explicit LinkedPluginApi(const WorkerEnvironment& environment) : environment(environment) {}

    // The leading :: here and in the methods below picks the global function. Without it the name
    // would find the member itself, and the call would recurse without end.
    void SetCallbacks(void* cookie, LogCallback lpLog, ConnectCallback lpConnect,
                      KeyCallback lpKey) override {
        ::SetCallbacks(cookie, lpLog, lpConnect, lpKey);
    }
    // The exported Connect's work, with the host's environment in place of the system's.
    int Connect() override { return ConnectWith(environment); }
    int Disconnect() override { return ::Disconnect(); }
    void GetPhoneCapabilities(PhoneCapabilities** capabilities) override {
        ::GetPhoneCapabilities(capabilities);
    }
    void GetPhoneInterfaceDescription(PhoneInterfaceDescription* description) override {
        ::GetPhoneInterfaceDescription(description);
    }
    int GetPhoneSettings(PhoneSettings* settings) override { return ::GetPhoneSettings(settings); }
    int Ring(int state) override { return ::Ring(state); }
    int SavePhoneSettings(PhoneSettings* settings) override {
        return ::SavePhoneSettings(settings);
    }
    int SetCallState(int state, const char* display) override {
        return ::SetCallState(state, display);
    }
    int SetRegistrationState(int state) override { return ::SetRegistrationState(state); }
    int ShowSettings(void* owner) override { return ::ShowSettings(owner); }
    int SomeFunction(const char* text) override { return ::SomeFunction(text); }

  private:
    // Held by reference, not copied: the caller of LinkedPlugin must keep the environment alive
    // for as long as Connect may be called.
    const WorkerEnvironment& environment;
};

}  // namespace

std::unique_ptr<PluginApi> LinkedPlugin(const WorkerEnvironment& environment) {
    return std::make_unique<LinkedPluginApi>(environment);
}
