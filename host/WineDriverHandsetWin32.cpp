// The virtual driver's VK-71 behind HandsetControl. The driver keeps what it is sent
// until asked, so a thread of the host fetches the reports every few milliseconds and
// hands them to the host, as the virtual handset does on the writing thread. That thread
// has a control channel of its own: the client keeps its last error per channel.
//
// Wine keeps the driver's state for as long as its server runs, and the server stops
// with the last program of the prefix; this host keeps running while it drives the
// driver, and takes everything out again before it ends.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "HandsetControl.h"
#include "Host.h"
#include "WineHidDriver.h"

namespace {

// Often enough that a report shows in the live view within a frame of its arrival, and
// far inside what the driver keeps before it drops reports.
constexpr std::chrono::milliseconds kPollInterval(15);

DriverOperation DriverSide(HandsetControl::Operation operation) {
    switch (operation) {
        case HandsetControl::Operation::Open:
            return DriverOperation::Open;
        case HandsetControl::Operation::Write:
            return DriverOperation::Write;
        case HandsetControl::Operation::Read:
            break;
    }
    return DriverOperation::Read;
}

class DriverHandset final : public HandsetControl {
  public:
    explicit DriverHandset(HostEvents& events) : events(events) {}

    ~DriverHandset() override {
        StopPolling();
        if (!control.RemoveAll()) {
            std::fprintf(stderr, "vk71-host: the virtual driver was not removed: %s\n",
                         control.Error().c_str());
        }
    }

    bool Start(std::string& error) {
        if (!control.Install() || !control.Plug(VirtualDevice::OtherVendor) ||
            !control.Plug(VirtualDevice::Handset)) {
            error = "the virtual driver: " + control.Error();
            return false;
        }
        poller = std::thread([this] { Poll(); });
        return true;
    }

    bool SendInput(uint8_t keyByte, uint8_t hookByte) override {
        key = keyByte;
        hook = hookByte;
        return control.QueueKeys(VirtualDevice::Handset, key, hook);
    }
    bool SetKey(uint8_t keyByte) override { return SendInput(keyByte, hook); }
    bool SetHook(uint8_t hookByte) override { return SendInput(key, hookByte); }
    bool Plug() override { return control.Plug(VirtualDevice::Handset); }
    bool Unplug() override { return control.Unplug(VirtualDevice::Handset); }
    bool FailOnce(Operation operation) override {
        return control.SetFailure(VirtualDevice::Handset, DriverSide(operation), FailureMode::Once);
    }
    bool FailAlways(Operation operation) override {
        return control.SetFailure(VirtualDevice::Handset, DriverSide(operation),
                                  FailureMode::Always);
    }
    bool StopFailing() override {
        for (Operation operation : {Operation::Open, Operation::Write, Operation::Read}) {
            if (!control.SetFailure(VirtualDevice::Handset, DriverSide(operation),
                                    FailureMode::None)) {
                return false;
            }
        }
        return true;
    }
    bool HoldWrites() override { return control.HoldWrites(VirtualDevice::Handset, true); }
    bool ReleaseWrites() override { return control.HoldWrites(VirtualDevice::Handset, false); }
    bool HoldingWrites(bool& holding) override {
        DeviceStatus status;
        if (!control.Status(VirtualDevice::Handset, status)) {
            return false;
        }
        holding = status.holdingWrites;
        return true;
    }
    std::string Error() const override { return "the virtual driver: " + control.Error(); }
    const char* Name() const override { return "virtual driver"; }

    void Flush() override {
        std::unique_lock<std::mutex> guard(lock);
        if (pollerEnded || !poller.joinable()) {
            return;
        }
        const uint64_t wanted = ++roundsWanted;
        wake.notify_all();
        roundDone.wait(guard, [&] { return roundsServed >= wanted || pollerEnded; });
    }

    std::string Trouble() const override {
        std::lock_guard<std::mutex> guard(lock);
        return trouble;
    }

  private:
    void StopPolling() {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        wake.notify_all();
        if (poller.joinable()) {
            poller.join();
        }
    }

    void Poll() {
        try {
            std::unique_lock<std::mutex> guard(lock);
            for (;;) {
                wake.wait_for(guard, kPollInterval,
                              [this] { return stopping || roundsWanted > roundsServed; });
                // The last round after the stop takes what the plug-in wrote at the end.
                const bool last = stopping;
                const uint64_t serving = roundsWanted;
                guard.unlock();
                std::vector<std::vector<uint8_t>> reports;
                const bool ok = outputs.TakeOutputs(VirtualDevice::Handset, reports);
                for (const std::vector<uint8_t>& bytes : reports) {
                    Deliver(bytes);
                }
                guard.lock();
                if (!ok && trouble.empty()) {
                    trouble = "the virtual driver: " + outputs.Error();
                }
                roundsServed = serving;
                roundDone.notify_all();
                if (last) {
                    break;
                }
            }
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> guard(lock);
            if (trouble.empty()) {
                trouble = std::string("the virtual driver's reports: ") + e.what();
            }
        }
        std::lock_guard<std::mutex> guard(lock);
        pollerEnded = true;
        roundDone.notify_all();
    }

    void Deliver(const std::vector<uint8_t>& bytes) {
        VirtualHidBus::Report report;
        report.type = ReportType::Output;
        report.length = static_cast<int>(std::min(bytes.size(), sizeof(report.bytes)));
        std::memcpy(report.bytes, bytes.data(), static_cast<size_t>(report.length));
        events.Report(report);
    }

    HostEvents& events;
    WineHidDriver control;  // the host's thread: installing, plugging, input, failures
    WineHidDriver outputs;  // the polling thread's own channel
    uint8_t key = 0;
    uint8_t hook = 0;

    mutable std::mutex lock;
    std::condition_variable wake;
    std::condition_variable roundDone;
    bool stopping = false;
    bool pollerEnded = false;
    uint64_t roundsWanted = 0;
    uint64_t roundsServed = 0;
    std::string trouble;
    std::thread poller;
};

}  // namespace

std::unique_ptr<HandsetControl> WineDriverHandset(HostEvents& events, std::string& error) {
    auto handset = std::make_unique<DriverHandset>(events);
    if (!handset->Start(error)) {
        return nullptr;
    }
    return handset;
}
