#include "Host.h"

#include "core/Clock.h"
#include "support/IgnoringHost.h"

Host::Host(const HostOptions& options, HostEvents& events)
    : options(options),
      events(events),
      tickCountingClock(SystemClock()),
      environment(SystemWorkerEnvironment()) {
    const bool wineDriver = options.handset == HandsetKind::WineDriver;
    const bool usb = options.handset == HandsetKind::Usb;
    if (wineDriver || usb) {
        // In place before the plug-in starts looking for it.
        handsetControl = wineDriver ? WineDriverHandset(events, loadError)
                                    : UsbHandsetControl(events, loadError);
        if (handsetControl == nullptr) {
            return;
        }
    }
    if (!options.pluginPath.empty()) {
        // The library brings its own code, so it starts its worker on the system's HID
        // access and clock: nothing of the simulator reaches it.
        plugin = LoadPlugin(options.pluginPath, loadError);
        return;
    }
    environment.clock =
        options.virtualTime ? static_cast<Clock*>(&steppedClock) : &tickCountingClock;
    if (!options.realHid && !wineDriver && !usb) {
        bus = std::make_unique<VirtualHidBus>(*environment.clock);
        bus->SetReportListener(&Host::OnReport, this);
        environment.hid = bus.get();
        handsetControl = VirtualHandsetControl(*bus);
    }
    plugin = LinkedPlugin(environment);
}

// Disconnects while all members still exist, because the plug-in may call back into this object
// and Disconnect flushes the handset.
Host::~Host() {
    if (connected) {
        Disconnect();
    }
}

// The cookie is this Host, so it must stay at the same address while the plug-in can call back.
void Host::SetCallbacks() {
    plugin->SetCallbacks(this, &Host::OnLog, IgnoreConnect, &Host::OnKey);
}

int Host::Connect() {
    const int result = plugin->Connect();
    // Set whatever the result, so that the destructor also disconnects after a Connect that
    // reported failure.
    connected = true;
    if (VirtualTime()) {
        workerStarted = steppedClock.WaitUntilParked();  // the first tick has run
    }
    return result;
}

int Host::Disconnect() {
    const int result = plugin->Disconnect();
    connected = false;
    if (handsetControl != nullptr) {
        handsetControl->Flush();  // the blank frame comes before the result
    }
    return result;
}

int Host::SetRegistrationState(int state) {
    return plugin->SetRegistrationState(state);
}

int Host::SetCallState(int state, const char* text) {
    return plugin->SetCallState(state, text);
}

int Host::Ring(int state) {
    return plugin->Ring(state);
}

PhoneCapabilities* Host::GetPhoneCapabilities() {
    PhoneCapabilities* capabilities = nullptr;
    plugin->GetPhoneCapabilities(&capabilities);
    return capabilities;
}

PhoneInterfaceDescription Host::GetPhoneInterfaceDescription() {
    // A field the plug-in does not write comes back as all ones, distinct from a 0 it did write.
    PhoneInterfaceDescription description{0xFFFFFFFFu, 0xFFFFFFFFu};
    plugin->GetPhoneInterfaceDescription(&description);
    return description;
}

int Host::GetPhoneSettings(PhoneSettings& settings) {
    return plugin->GetPhoneSettings(&settings);
}

int Host::SavePhoneSettings(PhoneSettings& settings) {
    return plugin->SavePhoneSettings(&settings);
}

int Host::ShowSettings() {
    return plugin->ShowSettings(nullptr);
}

int Host::SomeFunction(const char* text) {
    return plugin->SomeFunction(text);
}

// Elsewhere the worker does not run on tickCountingClock; -1 keeps that apart from 0, no tick
// ended yet.
int64_t Host::TicksEnded() const {
    return options.pluginPath.empty() && !options.virtualTime
               ? static_cast<int64_t>(tickCountingClock.Ticks())
               : -1;
}

// Without virtual time or a connection this returns false at once and grants no ticks.
bool Host::RunTicks(uint64_t n) {
    return VirtualTime() && connected && steppedClock.RunTicks(n);
}

int PHONE_API Host::OnLog(void* cookie, const char* text) {
    std::string line(text);
    // Takes off one newline only: a line ending in two keeps the first.
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    static_cast<Host*>(cookie)->events.Log(line);
    return 0;
}

int PHONE_API Host::OnKey(void* cookie, int keyCode, int state) {
    static_cast<Host*>(cookie)->events.Key(keyCode, state);
    return 0;
}

void Host::OnReport(void* context, int, const VirtualHidBus::Report& report) {
    static_cast<Host*>(context)->events.Report(report);
}
