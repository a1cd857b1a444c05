// The plug-in as the host reaches it: its twelve entry points and nothing else. Either
// the plug-in's code linked into the host, whose worker gets the host's environment
// (the virtual handset, a stepped clock), or a library loaded by path and driven through
// its export table, as the softphone loads it, on the system's HID access and clock.
#pragma once

#include <memory>
#include <string>

#include "plugin/Phone.h"

struct WorkerEnvironment;

class PluginApi {
  public:
    virtual ~PluginApi() = default;

    virtual void SetCallbacks(void* cookie, LogCallback lpLog, ConnectCallback lpConnect,
                              KeyCallback lpKey) = 0;
    virtual int Connect() = 0;
    virtual int Disconnect() = 0;
    virtual void GetPhoneCapabilities(PhoneCapabilities** capabilities) = 0;
    virtual void GetPhoneInterfaceDescription(PhoneInterfaceDescription* description) = 0;
    virtual int GetPhoneSettings(PhoneSettings* settings) = 0;
    virtual int Ring(int state) = 0;
    virtual int SavePhoneSettings(PhoneSettings* settings) = 0;
    virtual int SetCallState(int state, const char* display) = 0;
    virtual int SetRegistrationState(int state) = 0;
    virtual int ShowSettings(void* owner) = 0;
    virtual int SomeFunction(const char* text) = 0;
};

// The linked-in code; Connect starts its worker with environment, which must outlive it.
std::unique_ptr<PluginApi> LinkedPlugin(const WorkerEnvironment& environment);

// The library at path with every entry point found by name, or null with error saying
// why. The library stays loaded until the result is destroyed.
std::unique_ptr<PluginApi> LoadPlugin(const std::string& path, std::string& error);
