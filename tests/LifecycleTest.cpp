// Connect and Disconnect from several host threads at once, with real worker threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Fixture.h"
#include "HostThread.h"
#include "hid/HidPlatform.h"

namespace {

// HID access that finds nothing and counts the device objects alive: each worker holds
// exactly one from its start until just before it reports that it is done.
class CountingSource final : public HidPlatformSource {
  public:
    std::atomic<int> alive{0};
    // The highest value that alive has reached; a value of 2 would mean that two workers
    // overlapped at some moment.
    std::atomic<int> most{0};
    std::atomic<bool> holdClose{false};  // Close waits while this is set
    // Tells the test that a worker has entered Close, so that with holdClose set the test knows
    // the shutdown is under way and cannot finish yet.
    std::atomic<bool> inClose{false};

    std::unique_ptr<HidPlatform> CreatePlatform() override {
        return std::make_unique<Empty>(*this);
    }

  private:
    // Every lookup, open and transfer fails, so a worker runs its whole life without a device. The
    // object writes to the source's counters up to its destructor, so the source has to outlive
    // the workers that use it.
    class Empty final : public HidPlatform {
      public:
        explicit Empty(CountingSource& source) : source(source) {
            const int now = ++source.alive;
            int seen = source.most.load();
            // Raises most to now without a lock. A failed exchange reloads seen, so the empty loop
            // ends either when this thread has stored its value or when another has stored one at
            // least as large. With most at 1 and now at 2, the first successful exchange stores 2.
            while (now > seen && !source.most.compare_exchange_weak(seen, now)) {
            }
        }
        ~Empty() override { --source.alive; }
        void BeginEnumeration() override {}
        bool InterfacePath(uint32_t, std::string&) override { return false; }
        void EndEnumeration() override {}
        bool OpenDeviceHandle(const std::string&) override { return false; }
        void CloseDeviceHandle() override {}
        bool GetAttributes(uint16_t&, uint16_t&) override { return false; }
        bool GetManufacturerString(uint16_t (&)[kDeviceStringUnits]) override { return false; }
        bool GetProductString(uint16_t (&)[kDeviceStringUnits]) override { return false; }
        HidResult OpenHandles(const std::string&) override { return HidResult::IoError; }
        void Close() override {
            source.inClose = true;
            // Polls every millisecond until the test clears holdClose; a test that sets it must
            // clear it again, or the worker's shutdown never ends.
            while (source.holdClose.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            source.inClose = false;
        }
        HidResult WriteOutput(const uint8_t*, uint32_t, uint32_t) override {
            return HidResult::IoError;
        }
        bool SetFeature(ReportBuffer&) override { return false; }
        bool GetFeature(ReportBuffer&) override { return false; }
        HidResult ReadInput(ReportBuffer&, int&, uint32_t) override { return HidResult::IoError; }

      private:
        CountingSource& source;
    };
};

// Two callback sets; each log callback checks that it is called with its own cookie.
int cookieA = 0;
int cookieB = 0;
std::atomic<int> wrongCookie{0};
std::atomic<int> logCalls{0};

int PHONE_API LogA(void* cookie, const char*) {
    // The comparison adds 1 for a foreign cookie and 0 for the right one. The total is checked on
    // the test's thread at the end.
    wrongCookie += cookie != &cookieA;
    ++logCalls;
    return 0;
}
int PHONE_API LogB(void* cookie, const char*) {
    wrongCookie += cookie != &cookieB;
    ++logCalls;
    return 0;
}
int PHONE_API AnyKey(void*, int, int) {
    return 0;
}
int PHONE_API AnyConnect(void*, uint32_t, uint32_t) {
    return 0;
}

class LifecycleTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The worker is stopped first, while the callbacks and the source it uses are still in
        // place; source is destroyed only after TearDown.
        Disconnect();
        StoreHostCallbacks(HostCallbacks{});
    }

    // The system's clock and threads, with HID access that finds nothing.
    int Connect() {
        WorkerEnvironment environment = SystemWorkerEnvironment();
        environment.hid = &source;
        return ConnectWith(environment);
    }

    CountingSource source;
};

TEST_F(LifecycleTest, ConnectWhileRunningKeepsTheOneWorker) {
    RecordingHost host;
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(Disconnect(), 0);
    // The peak shows that the second Connect made no second device object, not even for a moment.
    EXPECT_EQ(source.most.load(), 1);
    EXPECT_EQ(source.alive.load(), 0) << "Disconnect returns after the worker released the device";
    EXPECT_TRUE(workerDone.load());
    const std::vector<std::string> events = host.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "log Running VK-71 comm thread"), 1);

    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(Disconnect(), 0);
    const std::vector<std::string> after = host.Events();
    // Events does not clear the record, so the 2 is one line from the first worker and one from
    // the second.
    EXPECT_EQ(std::count(after.begin(), after.end(), "log Running VK-71 comm thread"), 2)
        << "a fresh worker after a stop";
}

template <class Condition>
bool Eventually(Condition condition) {
    // Waits up to 3000 times 10 ms, about 30 seconds, but returns as soon as the condition holds.
    // The check after the loop catches a condition that came true during the last sleep.
    for (int i = 0; i < 3000 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

TEST_F(LifecycleTest, ConnectWhileTheWorkerFinishesItsShutdownLeavesOneRunning) {
    RecordingHost host;
    ASSERT_EQ(Connect(), 0);
    source.holdClose = true;
    HostThread stopper([] { Disconnect(); });
    // Without this wait, the second Connect could run before the first worker had begun to stop,
    // and the test would miss the case it is about.
    ASSERT_TRUE(Eventually([&] { return source.inClose.load(); })) << "in its shutdown";
    HostThread starter([&] { Connect(); });
    // Released without waiting for the starter, so its Connect may arrive during the shutdown or
    // just after it. Either order must leave one new worker running.
    source.holdClose = false;
    stopper.Join();
    starter.Join();
    // Counts the failed openings in the log; the second one shows that the new worker got as far
    // as looking for the device.
    const auto runs = [&] {
        const std::vector<std::string> events = host.Events();
        return std::count(events.begin(), events.end(),
                          "log Error opening VK-71: Device not found");
    };
    EXPECT_TRUE(Eventually([&] { return runs() == 2; })) << "a new worker runs";
    EXPECT_EQ(source.alive.load(), 1) << "exactly one worker";
    EXPECT_EQ(source.most.load(), 1) << "never two at once";
}

TEST_F(LifecycleTest, HostThreadsAtOnceNeverMakeTwoWorkers) {
    // The counters are global to the program, so they are reset in case an earlier run of a test
    // has used them.
    wrongCookie = 0;
    logCalls = 0;
    std::atomic<bool> stop{false};
    std::vector<HostThread> threads;
    for (int t = 0; t < 2; ++t) {
        // t is captured by value, because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                // The two threads work in opposite phase: on i = 0 thread 0 connects while thread
                // 1 disconnects, and on i = 1 they swap roles.
                if ((i + t) % 2 == 0) {
                    Connect();
                } else {
                    Disconnect();
                }
            }
        });
    }
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                // Every third call passes a null text, so null is tried along with real digits
                // while workers come and go.
                SetCallState(i % 2, (i % 3) != 0 ? "0123456789" : nullptr);
                Ring(i % 2);
                SetRegistrationState(t);
                if (i % 2 == 0) {
                    SetCallbacks(&cookieA, LogA, AnyConnect, AnyKey);
                } else {
                    SetCallbacks(&cookieB, LogB, AnyConnect, AnyKey);
                }
                // A host changes its state often, but not in a tight loop: a pause keeps
                // the platform's unfair locks from starving the worker.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // The connecting threads are joined before stop is set, so the state and callback changes go
    // on for the whole run of Connect and Disconnect.
    threads[0].Join();
    threads[1].Join();
    stop = true;
    for (size_t t = 2; t < threads.size(); ++t) {
        threads[t].Join();
    }
    // Needed because thread 0 makes its last call with i = 14, an even sum, which is a Connect: a
    // worker may still be running here.
    Disconnect();
    EXPECT_EQ(source.most.load(), 1) << "never two workers";
    EXPECT_EQ(source.alive.load(), 0);
    // The callbacks and their cookie are swapped as one set, so a call that mixed LogA with
    // cookieB would show up in this count.
    EXPECT_EQ(wrongCookie.load(), 0) << "a callback ran with another set's cookie";
    EXPECT_GT(logCalls.load(), 0);
}

}  // namespace

namespace {

using Lines = std::vector<std::string>;

// A host whose log callback acts on the plug-in when a given line arrives, as a host
// that stops on a line it dislikes does.
struct ReactingHost {
    // Compared with the raw text of the log call, so it has to include the newline that the
    // recorded events drop.
    std::string trigger;
    bool connectAgain = false;  // Connect again right after the Disconnect
    // Raised on the thread that logs and polled by the test's thread, hence atomic. It goes up
    // only after Disconnect, and Connect if asked for, has returned.
    std::atomic<int> returned{0};
    RecordingHost* recorder = nullptr;

    static int PHONE_API OnLog(void* cookie, const char* text) {
        auto* host = static_cast<ReactingHost*>(cookie);
        // Records the line first. The recorder's lock is released when this returns, so lines
        // logged during the Disconnect below can be recorded without a deadlock.
        RecordingHost::OnLog(host->recorder, text);
        if (host->trigger == text) {
            Disconnect();
            if (host->connectAgain) {
                Connect();
            }
            ++host->returned;
        }
        return 0;
    }
};

class CallbackTest : public PluginScenario {
  protected:
    // The state that earlier tests of this program left is replaced.
    void SetUp() override {
        SetRegistrationState(0);
        SetCallState(0, "");
        Ring(0);
    }

    void Attach(ReactingHost& reacting) {
        reacting.recorder = &host;
        StoreHostCallbacks(
            HostCallbacks{&reacting, &ReactingHost::OnLog, &RecordingHost::OnConnect, nullptr});
    }
};

TEST_F(CallbackTest, DisconnectFromInsideALogCallbackReturnsAndTheWorkerEnds) {
    ReactingHost reacting;
    reacting.trigger = "VK-71 connected\n";
    Attach(reacting);
    ASSERT_EQ(ConnectWith(Environment()), 0);
    // Polls for up to about 30 seconds, so a Disconnect that never returns inside the callback
    // fails the assertion below instead of blocking here.
    for (int i = 0; i < 3000 && reacting.returned.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(reacting.returned.load(), 1) << "the callback's Disconnect returned";
    Disconnect();  // returns once the worker that stopped itself is done
    EXPECT_TRUE(workerDone.load());
    EXPECT_EQ(host.Take(), (Lines{"log Running VK-71 comm thread", "log VK-71 connected"}));
    EXPECT_EQ(TakeReports(), (Lines{"display blank"})) << "the usual shutdown";
    EXPECT_EQ(handset.OpenHandleCount(), 0);

    host.Attach();
    ConnectAndOpen();
    EXPECT_EQ(host.Take(), (Lines{"log Running VK-71 comm thread", "log VK-71 connected"}))
        << "a later Connect starts a new worker";
}

TEST_F(CallbackTest, ConnectRightAfterDisconnectInsideACallbackKeepsTheWorker) {
    ReactingHost reacting;
    reacting.trigger = "VK-71 connected\n";
    reacting.connectAgain = true;
    Attach(reacting);
    ConnectAndOpen();
    EXPECT_EQ(reacting.returned.load(), 1);
    ASSERT_TRUE(RunTicks(4));
    const Lines reports = TakeReports();
    // rfind with position 0 matches only at the start of the string, so this counts the reports
    // that begin with "display date".
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const std::string& r) { return r.rfind("display date", 0) == 0; }),
              2)
        << "the worker went on: frames on ticks 1 and 4";
    EXPECT_FALSE(workerDone.load());
}

// Thread creation that fails, as when the process has no room for another thread.
bool NoThread(void (*)(void*), void*, uintptr_t*) {
    return false;
}

TEST_F(CallbackTest, WorkerThatCannotBeCreatedLeavesNoWorker) {
    WorkerEnvironment environment = Environment();
    environment.startThread = &NoThread;
    // Connect returns 0 even though no thread was made; the failure shows in workerDone, which
    // stays true.
    EXPECT_EQ(ConnectWith(environment), 0);
    EXPECT_TRUE(workerDone.load());
    EXPECT_EQ(Disconnect(), 0) << "returns at once";
    EXPECT_TRUE(host.Take().empty());
    ConnectAndOpen();
    EXPECT_EQ(host.Take(), (Lines{"log Running VK-71 comm thread", "log VK-71 connected"}));
}

TEST_F(CallbackTest, HostStateSurvivesDisconnectAndConnect) {
    ConnectAndOpen();
    SetRegistrationState(1);
    SetCallState(1, "0123");
    Ring(1);
    ASSERT_TRUE(RunTicks(1));
    Disconnect();
    // Throws away what the first worker sent, its shutdown included, so the comparison below sees
    // the second worker's reports alone.
    TakeReports();
    ConnectAndOpen();
    ASSERT_TRUE(RunTicks(1));
    EXPECT_EQ(TakeReports(),
              (Lines{"display date='     ' digits='0123      ' lit=registered,number", "ring on"}))
        << "the new worker draws the host's last text and states";
    // The host's state outlives the workers, as this test has just shown, so it is put back for
    // the tests that follow.
    SetCallState(0, "");
    Ring(0);
    SetRegistrationState(0);
}

}  // namespace
