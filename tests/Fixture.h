// What the tests share: a host that records what the plug-in tells it, and a scenario
// with a virtual handset in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/HostCallbacks.h"
#include "hid/HidResult.h"
#include "plugin/Phone.h"
#include "plugin/PhoneInternal.h"
#include "sim/HandsetDecoder.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualHidBus.h"
#include "support/IgnoringHost.h"
#include "worker/HandsetTicker.h"
#include "worker/PhoneState.h"
#include "worker/WorkerEnvironment.h"
#include "worker/WorkerLifecycle.h"
#include "worker/WorkerThread.h"

// Results print by name in failures.
inline void PrintTo(HidResult result, std::ostream* out) {
    *out << "HidResult(" << static_cast<int>(result) << ")";
}

// Records the log lines and key events the host receives, in order, as text:
// "log <line without its newline>" and "key <code> <state>".
class RecordingHost {
  public:
    RecordingHost() { Attach(); }

    // Makes this host's callbacks the ones in force.
    void Attach() { StoreHostCallbacks(HostCallbacks{this, &OnLog, IgnoreConnect, &OnKey}); }

    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }

    // Returns the events since the last call and forgets them.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }

    std::vector<std::string> RawLines() const {
        std::lock_guard<std::mutex> guard(lock);
        return rawLines;
    }

    static int PHONE_API OnLog(void* cookie, const char* text) {
        auto* host = static_cast<RecordingHost*>(cookie);
        std::string line(text);
        std::lock_guard<std::mutex> guard(host->lock);
        host->rawLines.push_back(line);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        host->events.push_back("log " + line);
        return 0;
    }

    static int PHONE_API OnKey(void* cookie, int keyCode, int state) {
        auto* host = static_cast<RecordingHost*>(cookie);
        std::lock_guard<std::mutex> guard(host->lock);
        host->events.push_back("key " + std::to_string(keyCode) + " " + std::to_string(state));
        return 0;
    }

  private:
    mutable std::mutex lock;
    std::vector<std::string> events;
    std::vector<std::string> rawLines;
};

// The reports that device 0 received after the first seen, decoded; seen moves on.
inline std::vector<std::string> TakeDecodedReports(const VirtualHidBus& bus, size_t& seen) {
    std::vector<std::string> decoded;
    const std::vector<VirtualHidBus::Report> reports = bus.Reports();
    for (size_t i = seen; i < reports.size(); ++i) {
        decoded.push_back(
            DescribeReport(DecodeReport(reports[i].bytes + 1, reports[i].length - 1)));
    }
    seen = reports.size();
    return decoded;
}

// A worker driven tick by tick on the test's thread, with the virtual handset in the
// device's place and a host that records everything.
class WorkerScenario : public ::testing::Test {
  protected:
    void SetUp() override {
        phone = std::make_unique<PhoneState>();
        host.Attach();
    }

    void TearDown() override {
        worker.reset();
        StoreHostCallbacks(HostCallbacks{});
    }

    // The worker in the simulator's environment: virtual time, the virtual handset.
    WorkerEnvironment Environment() { return WorkerEnvironment{&clock, &bus, nullptr, nullptr}; }

    // Builds the worker's ticker on the test's thread; no thread is started, and only
    // RunTicks makes it tick.
    void CreateTicker(uint32_t firstTickCount = 0) {
        run.store(true);
        worker = std::make_unique<HandsetTicker>(*phone, Environment(), firstTickCount, &run);
    }

    // The host's side of the phone state.
    void SetCall(int state, const char* text) { phone->SetCall(state, text); }
    void SetRing(int state) { phone->SetRing(state); }
    void SetRegistration(int state) { phone->SetRegistration(state); }

    void RunTicks(int n) {
        for (uint32_t done = 0; done < static_cast<uint32_t>(n);) {
            done += worker->Tick(static_cast<uint32_t>(n) - done);
        }
    }

    // Decoded reports that device 0 received since the last call.
    std::vector<std::string> TakeReports() { return TakeDecodedReports(bus, reportsSeen); }

    VirtualClock clock;
    VirtualHidBus bus{clock};
    RecordingHost host;
    std::unique_ptr<PhoneState> phone;
    std::unique_ptr<HandsetTicker> worker;
    std::atomic<bool> run{true};  // the worker's run flag, as its owner keeps it
    size_t reportsSeen = 0;
};

// The plug-in's entry points with a real worker thread that runs only the ticks a test
// grants it, on the virtual handset.
class PluginScenario : public ::testing::Test {
  protected:
    void TearDown() override {
        Disconnect();
        StoreHostCallbacks(HostCallbacks{});
    }

    WorkerEnvironment Environment() {
        return WorkerEnvironment{&clock, &bus, &CreateWorkerThread, &WaitForWorkerThread};
    }

    // Connect, and wait until the worker has run its first tick (the handset is opened).
    void ConnectAndOpen() {
        ASSERT_EQ(ConnectWith(Environment()), 0);
        ASSERT_TRUE(clock.WaitUntilParked());
    }

    bool RunTicks(uint64_t n) { return clock.RunTicks(n); }

    // Decoded reports that device 0 received since the last call.
    std::vector<std::string> TakeReports() { return TakeDecodedReports(bus, reportsSeen); }

    SteppedClock clock;
    VirtualHidBus bus{clock};
    RecordingHost host;
    size_t reportsSeen = 0;
};
