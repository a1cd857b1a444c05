// The production time path end to end, about a second on the wall clock: the platform's
// sleeps, a real read wait woken by the handset, and the local calendar time. The key
// and hook bytes it sends and the event it expects are the handset's and the host's
// numbers, written here on purpose, as the other worker tests write them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "Fixture.h"
#include "core/Clock.h"

namespace {

template <class Condition>
bool Eventually(Condition condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// A worker on the platform's clock and threads, with the virtual handset in the
// device's place.
class RealTime : public ::testing::Test {
  protected:
    void TearDown() override { StoreHostCallbacks(HostCallbacks{}); }

    void Connect() {
        WorkerEnvironment environment = SystemWorkerEnvironment();
        environment.hid = &bus;
        ConnectWith(environment);
    }

    bool Heard(const std::string& event) const {
        const std::vector<std::string> events = host.Events();
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    VirtualHidBus bus{SystemClock()};
    RecordingHost host;
};

TEST_F(RealTime, WorkerRunsOnThePlatformClock) {
    auto decoded = [&] {
        std::vector<std::string> out;
        for (const VirtualHidBus::Report& r : bus.Reports()) {
            out.push_back(DescribeReport(DecodeReport(r.bytes + 1, r.length - 1)));
        }
        return out;
    };
    Connect();
    ASSERT_TRUE(Eventually([&] { return bus.ReportCount() > 0; }));
    const VirtualHidBus::Report first = bus.Reports()[0];
    const HandsetView clockFrame = DecodeReport(first.bytes + 1, first.length - 1);
    EXPECT_TRUE(clockFrame.clockMark1);
    ASSERT_EQ(clockFrame.date.size(), 5u);
    EXPECT_EQ(clockFrame.date[2], '-');
    EXPECT_NE(clockFrame.date, "-----") << "the local calendar time was had";

    SetCallState(1, "42");
    Ring(1);
    EXPECT_TRUE(Eventually([&] {
        const std::vector<std::string> d = decoded();
        return std::find(d.begin(), d.end(), "ring on") != d.end();
    }));
    bus.SendInput(0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bus.SendInput(0x02, 0x01);
    EXPECT_TRUE(Eventually([&] { return Heard("key 12 0"); }));
    Disconnect();

    const std::vector<std::string> reports = decoded();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), "display blank");
    EXPECT_TRUE(Heard("key 3 1"));
    EXPECT_TRUE(Heard("log VK-71 connected"));
}

// A handset that stops taking output reports: the write is given up after its bound, and
// Disconnect returns although the handset never lets go. How long it takes is the
// benchmark's to say; here a watchdog only turns a hang into a failure.
TEST_F(RealTime, DisconnectReturnsWhileTheHandsetHoldsAWrite) {
    Connect();
    ASSERT_TRUE(Eventually([&] { return bus.ReportCount() > 0; }));
    bus.HoldWrites();
    ASSERT_TRUE(Eventually([&] { return Heard("log VK-71: error updating, Timeout"); }));

    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 1000 && !returned.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!returned.load()) {
            std::fprintf(stderr, "Disconnect has not returned within 10 s\n");
            std::abort();
        }
    });
    Disconnect();
    returned.store(true);
    watchdog.join();
    EXPECT_GE(bus.HeldWriteCount(), 1u);
    EXPECT_EQ(bus.OpenHandleCount(), 0);
    bus.ReleaseWrites();
}

// With the handset absent the worker waits about 5 s for its next open attempt, on the
// platform's clock; Disconnect wakes it. A stop that waited for the attempt would take
// seconds: a second is far more than the wake takes on any machine.
TEST_F(RealTime, DisconnectEndsTheWaitForTheNextOpenAttempt) {
    bus.Unplug();
    Connect();
    ASSERT_TRUE(Eventually([&] { return Heard("log Error opening VK-71: Device not found"); }));
    const auto before = std::chrono::steady_clock::now();
    Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

}  // namespace
