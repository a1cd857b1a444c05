// The stand-in host: drives the plug-in through its twelve entry points and three
// callbacks, as the softphone does, with the virtual handset in the device's place
// unless the platform's real HID access is asked for, or a plug-in library is loaded by
// path (which then uses the system's HID access and clock). On the system's HID access,
// the Windows build can put the virtual driver's VK-71 there, under Wine.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "HandsetControl.h"
#include "PluginApi.h"
#include "TickCountingClock.h"
#include "plugin/Phone.h"
#include "sim/HandsetDecoder.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualHidBus.h"
#include "worker/WorkerEnvironment.h"

// What the host hears from the plug-in and what the handset receives. Called on the
// plug-in's worker thread (and on the host's for the greeting).
class HostEvents {
  public:
    virtual ~HostEvents() = default;
    virtual void Log(const std::string& line) = 0;  // without its final newline
    virtual void Key(int keyCode, int state) = 0;
    virtual void Report(const VirtualHidBus::Report& report) = 0;
};

// Where the handset that the host plays the person's part on comes from.
enum class HandsetKind {
    Virtual,     // the simulator's, for the linked-in code; none with --real-hid or --plugin
    WineDriver,  // the virtual driver's VK-71, on the system's HID access (Windows build)
    Usb,         // the VK-71 USB gadget (vk71-gadget), on the system's HID access
};

struct HostOptions {
    bool virtualTime = false;  // ticks run only when granted (scripted mode)
    bool realHid = false;      // the platform's HID access instead of the virtual handset
    std::string pluginPath;    // a plug-in library to load instead of the linked-in code
    HandsetKind handset = HandsetKind::Virtual;
};

class Host {
  public:
    Host(const HostOptions& options, HostEvents& events);
    ~Host();  // disconnects if connected

    // False when the plug-in library could not be loaded or the virtual driver could not
    // be installed; LoadError says why. The entry points must not be called then.
    bool Loaded() const { return plugin != nullptr && loadError.empty(); }
    const std::string& LoadError() const { return loadError; }

    // The entry points, as the softphone calls them.
    void SetCallbacks();
    int Connect();
    int Disconnect();
    int SetRegistrationState(int state);
    int SetCallState(int state, const char* text);
    int Ring(int state);
    PhoneCapabilities* GetPhoneCapabilities();
    PhoneInterfaceDescription GetPhoneInterfaceDescription();
    int GetPhoneSettings(PhoneSettings& settings);
    int SavePhoneSettings(PhoneSettings& settings);
    int ShowSettings();
    int SomeFunction(const char* text);

    // Runs exactly n more worker ticks (virtual time only). False if the worker did not
    // run them.
    bool RunTicks(uint64_t n);

    // The ticks the worker has ended so far, where the host can count them (the linked-in
    // code on the system's clock); -1 elsewhere.
    int64_t TicksEnded() const;

    // With virtual time: whether the worker that Connect started has run its first tick.
    bool WorkerStarted() const { return workerStarted; }

    // The handset the host can press keys on, or null when it has none (the system's
    // HID access without the virtual driver).
    HandsetControl* Handset() { return handsetControl.get(); }

    bool Connected() const { return connected; }
    bool VirtualTime() const { return options.virtualTime && options.pluginPath.empty(); }

  private:
    static int PHONE_API OnLog(void* cookie, const char* text);
    static int PHONE_API OnKey(void* cookie, int keyCode, int state);
    static void OnReport(void* context, int device, const VirtualHidBus::Report& report);

    HostOptions options;
    HostEvents& events;
    SteppedClock steppedClock;
    TickCountingClock tickCountingClock;
    std::unique_ptr<VirtualHidBus> bus;
    // Destroyed after the plug-in: the virtual driver leaves the prefix last.
    std::unique_ptr<HandsetControl> handsetControl;
    WorkerEnvironment environment;
    std::unique_ptr<PluginApi> plugin;
    std::string loadError;
    bool connected = false;
    bool workerStarted = false;
};
