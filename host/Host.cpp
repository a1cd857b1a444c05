#include "Host.h"

#include "core/Clock.h"
#include "plugin/Plugin.h"

Host::Host(const HostOptions& options, HostEvents& events)
    : options(options), events(events), environment(SystemWorkerEnvironment()) {
    if (options.virtualTime) {
        environment.clock = &steppedClock;
    }
    if (!options.realHid) {
        handset = std::make_unique<VirtualHandset>(*environment.clock);
        handset->SetReportListener(&Host::OnReport, this);
        environment.hid = handset.get();
    }
}

Host::~Host() {
    if (connected) {
        Disconnect();
    }
}

void Host::SetCallbacks() {
    ::SetCallbacks(this, &Host::OnLog, &Host::OnConnect, &Host::OnKey);
}

int Host::Connect() {
    // The entry point's work, with the worker given the simulator's clock and handset.
    const int result = ConnectWith(environment);
    connected = true;
    if (options.virtualTime) {
        workerStarted = steppedClock.WaitUntilParked();  // the first tick has run
    }
    return result;
}

int Host::Disconnect() {
    const int result = ::Disconnect();
    connected = false;
    return result;
}

int Host::SetRegistrationState(int state) {
    return ::SetRegistrationState(state);
}

int Host::SetCallState(int state, const char* text) {
    return ::SetCallState(state, text);
}

int Host::Ring(int state) {
    return ::Ring(state);
}

PhoneCapabilities* Host::GetPhoneCapabilities() {
    PhoneCapabilities* capabilities = nullptr;
    ::GetPhoneCapabilities(&capabilities);
    return capabilities;
}

PhoneInterfaceDescription Host::GetPhoneInterfaceDescription() {
    PhoneInterfaceDescription description{0xFFFFFFFFu, 0xFFFFFFFFu};
    ::GetPhoneInterfaceDescription(&description);
    return description;
}

int Host::GetPhoneSettings(PhoneSettings& settings) {
    return ::GetPhoneSettings(&settings);
}

int Host::SavePhoneSettings(PhoneSettings& settings) {
    return ::SavePhoneSettings(&settings);
}

int Host::ShowSettings() {
    return ::ShowSettings(nullptr);
}

int Host::SomeFunction(const char* text) {
    return ::SomeFunction(text);
}

bool Host::RunTicks(uint64_t n) {
    return options.virtualTime && connected && steppedClock.RunTicks(n);
}

int PHONE_API Host::OnLog(void* cookie, const char* text) {
    std::string line(text);
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    static_cast<Host*>(cookie)->events.Log(line);
    return 0;
}

int PHONE_API Host::OnConnect(void*, uint32_t, uint32_t) {
    return 0;
}

int PHONE_API Host::OnKey(void* cookie, int keyCode, int state) {
    static_cast<Host*>(cookie)->events.Key(keyCode, state);
    return 0;
}

void Host::OnReport(void* context, int, const VirtualHandset::Report& report) {
    static_cast<Host*>(context)->events.Report(report);
}
