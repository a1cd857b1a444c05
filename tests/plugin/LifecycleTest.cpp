// Connect and Disconnect from several host threads at once, with real worker threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Fixture.h"
#include "ForwardingHidPlatform.h"
#include "HostThread.h"
#include "hid/HidPlatform.h"
#include "settings/Settings.h"
#include "support/IgnoringHost.h"
#include "support/Watchdog.h"

namespace {

// Device objects alive now, and the most ever alive at once: each worker holds exactly
// one from its start until just before it reports that it is done.
struct DeviceCount {
    // Raised and lowered from whichever threads create and destroy devices, so both counts are
    // atomic. A test reads alive after Disconnect to see that the worker has let go of its device.
    std::atomic<int> alive{0};
    // The peak stays after the devices are gone. A brief overlap of two workers therefore still
    // shows as 2 at the end of a test, when alive is back at 0.
    std::atomic<int> most{0};

    // Raises the peak without a lock. A failed exchange reloads seen, so the loop ends once this
    // thread has stored its value or another has stored one at least as high. With now at 2 and
    // seen at 1 it stores 2; if another thread got to 3 first, seen becomes 3 and the loop stops
    // without lowering it.
    void Created() {
        const int now = ++alive;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    }
    void Destroyed() { --alive; }
};

// HID access that finds nothing and counts the device objects alive.
class CountingSource final : public HidPlatformSource, public DeviceCount {
  public:
    std::atomic<bool> holdClose{false};  // Close waits while this is set
    // True from entry to Close until it is about to return. A test polls it to learn that a worker
    // has reached this point and is being held there.
    std::atomic<bool> inClose{false};

    // The returned object keeps a reference to this source and updates its counts from the
    // destructor, so the source must outlive any worker that uses it.
    std::unique_ptr<HidPlatform> CreatePlatform() override {
        return std::make_unique<Empty>(*this);
    }

  private:
    class Empty final : public HidPlatform {
      public:
        explicit Empty(CountingSource& source) : source(source) { source.Created(); }
        ~Empty() override { source.Destroyed(); }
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
        HidResult ReadInput(ReportBuffer&, int&, uint32_t, Clock*) override {
            return HidResult::IoError;
        }

      private:
        CountingSource& source;
    };
};

// Two callback sets; each log callback checks that it is called with its own cookie.
int cookieA = 0;
// The values of the two cookies are not used. Their distinct addresses tell the callback sets
// apart.
int cookieB = 0;
std::atomic<int> wrongCookie{0};
std::atomic<int> logCalls{0};

int PHONE_API LogA(void* cookie, const char*) {
    // The comparison adds 1 on a mismatch and 0 otherwise. The sum is checked once the threads
    // have ended, because the callback may run on any of them.
    wrongCookie += cookie != &cookieA;
    ++logCalls;
    return 0;
}
int PHONE_API LogB(void* cookie, const char*) {
    wrongCookie += cookie != &cookieB;
    ++logCalls;
    return 0;
}

class LifecycleTest : public ::testing::Test {
  protected:
    // Runs before the fixture's members are destroyed. Disconnect comes first because a worker
    // still running would use source, and the callbacks are cleared once no worker is left to log.
    void TearDown() override {
        Disconnect();
        StoreHostCallbacks(HostCallbacks{});
    }

    // The system's clock and threads, with HID access that finds nothing.
    int Connect() {
        // Inside this fixture the name Connect means this member, which hides the plug-in's own
        // function. The tests below therefore get the counting source without naming it.
        WorkerEnvironment environment = SystemWorkerEnvironment();
        environment.hid = &source;
        return ConnectWith(environment);
    }

    CountingSource source;
};

// Connect calls are not counted up: two of them are ended by a single Disconnect. The second
// returns 0 as well, so its result does not tell a host that a worker was already running.
TEST_F(LifecycleTest, ConnectWhileRunningKeepsTheOneWorker) {
    RecordingHost host;
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(Disconnect(), 0);
    EXPECT_EQ(source.most.load(), 1);
    EXPECT_EQ(source.alive.load(), 0) << "Disconnect returns after the worker released the device";
    const std::vector<std::string> events = host.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "log Running VK-71 comm thread"), 1);

    EXPECT_EQ(Connect(), 0);
    EXPECT_EQ(Disconnect(), 0);
    const std::vector<std::string> after = host.Events();
    // Events keeps the earlier lines, so the expected 2 is one line from the first worker and one
    // from the second.
    EXPECT_EQ(std::count(after.begin(), after.end(), "log Running VK-71 comm thread"), 2)
        << "a fresh worker after a stop";
}

// Polls for up to 3000 rounds of 10 ms, at least 30 seconds, and stops early once the condition
// holds. The condition is evaluated many times, so it must not change what it looks at.
template <class Condition>
bool Eventually(Condition condition) {
    for (int i = 0; i < 3000 && !condition(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asks once more, so that a change during the last sleep still counts.
    return condition();
}

TEST_F(LifecycleTest, ConnectWhileTheWorkerFinishesItsShutdownLeavesOneRunning) {
    RecordingHost host;
    ASSERT_EQ(Connect(), 0);
    // Set before the stop begins, so that the worker's shutdown cannot slip through Close before
    // the second Connect is under way.
    source.holdClose = true;
    // Disconnect waits for the worker, which is held in Close. On the test's own thread it would
    // never reach the line that releases the hold.
    HostThread stopper([] { Disconnect(); });
    ASSERT_TRUE(Eventually([&] { return source.inClose.load(); })) << "in its shutdown";
    HostThread starter([&] { Connect(); });
    // Nothing here waits for the starter to be inside Connect, so that call may arrive before or
    // after the release. The outcome checked below must be the same in both orders.
    source.holdClose = false;
    stopper.Join();
    starter.Join();
    const auto runs = [&] {
        // Counts failed opens, one for each worker's run. The second appears some time after
        // Connect has returned, hence the polling below.
        const std::vector<std::string> events = host.Events();
        return std::count(events.begin(), events.end(),
                          "log Error opening VK-71: Device not found");
    };
    EXPECT_TRUE(Eventually([&] { return runs() == 2; })) << "a new worker runs";
    // A worker that found no handset keeps running and holds its device object, so the count stays
    // at 1 until TearDown disconnects.
    EXPECT_EQ(source.alive.load(), 1) << "exactly one worker";
    EXPECT_EQ(source.most.load(), 1) << "never two at once";
}

TEST_F(LifecycleTest, HostThreadsAtOnceNeverMakeTwoWorkers) {
    wrongCookie = 0;
    logCalls = 0;
    std::atomic<bool> stop{false};
    std::vector<HostThread> threads;
    threads.reserve(2);
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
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
                SetCallState(i % 2, (i % 3) != 0 ? "0123456789" : nullptr);
                Ring(i % 2);
                SetRegistrationState(t);
                if (i % 2 == 0) {
                    SetCallbacks(&cookieA, LogA, IgnoreConnect, IgnoreKey);
                } else {
                    SetCallbacks(&cookieB, LogB, IgnoreConnect, IgnoreKey);
                }
                // A host changes its state often, but not in a tight loop: a pause keeps
                // the platform's unfair locks from starving the worker.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    threads[0].Join();
    threads[1].Join();
    stop = true;
    for (size_t t = 2; t < threads.size(); ++t) {
        threads[t].Join();
    }
    Disconnect();
    EXPECT_EQ(source.most.load(), 1) << "never two workers";
    EXPECT_EQ(source.alive.load(), 0);
    EXPECT_EQ(wrongCookie.load(), 0) << "a callback ran with another set's cookie";
    EXPECT_GT(logCalls.load(), 0);
}

}  // namespace

namespace {

using Lines = std::vector<std::string>;

// A host whose log callback acts on the plug-in when a given line arrives, as a host
// that stops on a line it dislikes does.
struct ReactingHost {
    // Compared with the whole text the plug-in passes, so it must include the line end. The
    // recorder's lists show the same lines without it.
    std::string trigger;
    bool connectAgain = false;  // Connect again right after the Disconnect
    // Raised after the calls made in the callback have come back, so a value of 1 proves that none
    // of them blocked.
    std::atomic<int> returned{0};
    RecordingHost* recorder = nullptr;

    static int PHONE_API OnLog(void* cookie, const char* text) {
        auto* host = static_cast<ReactingHost*>(cookie);
        // The line is recorded before the host reacts, so it is in the list even if the reaction
        // stops the worker.
        RecordingHost::OnLog(host->recorder, text);
        if (host->trigger == text) {
            // The "VK-71 connected" line arrives on the worker's own thread. Disconnect cannot
            // wait there for the worker to end, since the worker could not end before this
            // callback returned.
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
        // The plug-in keeps these states across Disconnect and Connect, so a leftover text or ring
        // would appear among the reports that a test compares exactly.
        SetRegistrationState(0);
        SetCallState(0, "");
        Ring(0);
    }

    // Stores the set directly instead of through SetCallbacks, which would log its greeting first.
    // The expected lists can then begin with the worker's own first line.
    void Attach(ReactingHost& reacting) {
        reacting.recorder = &host;
        StoreHostCallbacks(HostCallbacks{&reacting, &ReactingHost::OnLog, IgnoreConnect, nullptr});
    }
};

TEST_F(CallbackTest, DisconnectFromInsideALogCallbackReturnsAndTheWorkerEnds) {
    ReactingHost reacting;
    // By this line the handset is open, so the stop has something to undo: the display must be
    // blanked and the handles closed.
    reacting.trigger = "VK-71 connected\n";
    Attach(reacting);
    ASSERT_EQ(ConnectWith(Environment()), 0);
    for (int i = 0; i < 3000 && reacting.returned.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(reacting.returned.load(), 1) << "the callback's Disconnect returned";
    Disconnect();  // returns once the worker that stopped itself is done
    EXPECT_EQ(host.Take(), (Lines{"log Running VK-71 comm thread", "log VK-71 connected"}));
    EXPECT_EQ(TakeReports(), (Lines{"display blank"})) << "the usual shutdown";
    EXPECT_EQ(bus.OpenHandleCount(), 0);

    // Puts the plain recorder back. With the reacting callbacks still in place, the next "VK-71
    // connected" line would disconnect again.
    host.Attach();
    ConnectAndOpen();
    EXPECT_EQ(host.Take(), (Lines{"log Running VK-71 comm thread", "log VK-71 connected"}))
        << "a later Connect starts a new worker";
}

TEST_F(CallbackTest, ConnectRightAfterDisconnectInsideACallbackKeepsTheWorker) {
    ReactingHost reacting;
    reacting.trigger = "VK-71 connected\n";
    // The worker is still inside the callback when the second call comes, so it has had no chance
    // to act on the stop, and Connect can take it back.
    reacting.connectAgain = true;
    Attach(reacting);
    ConnectAndOpen();
    EXPECT_EQ(reacting.returned.load(), 1);
    ASSERT_TRUE(RunTicks(4));
    const Lines reports = TakeReports();
    // A search with rfind at position 0 matches only at the start of the string, so other reports,
    // such as those for the ring, are not counted.
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const std::string& r) { return r.rfind("display date", 0) == 0; }),
              2)
        << "the worker went on: frames on ticks 1 and 4";
}

// Thread creation that fails, as when the process has no room for another thread.
bool NoThread(void (*)(void*), void*, uintptr_t*) {
    // The function it is given is not run and no handle is written, so the plug-in must not rely
    // on either after a false result.
    return false;
}

TEST_F(CallbackTest, WorkerThatCannotBeCreatedLeavesNoWorker) {
    WorkerEnvironment environment = Environment();
    environment.startThread = &NoThread;
    // The result is 0 even though no thread exists, so a host cannot tell from it that a worker
    // runs.
    EXPECT_EQ(ConnectWith(environment), 0);
    EXPECT_EQ(Disconnect(), 0) << "returns at once";
    EXPECT_TRUE(host.Take().empty());
    // The failed start must not be remembered as a running worker, or this Connect would keep that
    // one and start nothing.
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
    // Discards what the first worker sent, its blanking included, so that the comparison below
    // sees the second worker's reports alone.
    TakeReports();
    ConnectAndOpen();
    ASSERT_TRUE(RunTicks(1));
    // The four digits are padded to the ten places of the number field, and the five places of the
    // date are blank on this first frame.
    EXPECT_EQ(TakeReports(),
              (Lines{"display date='     ' digits='0123      ' lit=registered,number", "ring on"}))
        << "the new worker draws the host's last text and states";
    // Undone by hand because the states outlive the test, just as they outlived the Disconnect
    // above.
    SetCallState(0, "");
    Ring(0);
    SetRegistrationState(0);
}

}  // namespace

namespace {

// How long a Disconnect may take here before it counts as a hang: far beyond its bound.
constexpr std::chrono::seconds kHangLimit{20};

// What a Watchdog does here when the call it guards hangs: abort the whole program,
// naming the call.
std::function<void()> AbortNaming(const char* what) {
    // Captures the pointer, not a copy of the text, so the name must live as long as the function
    // does. The string literals used here do.
    return [what] {
        std::fprintf(stderr, "hang: %s has not returned within %lld s\n", what,
                     static_cast<long long>(kHangLimit.count()));
        // A thread stuck in the plug-in cannot be joined, so a failed expectation would not get
        // the test to its end. Aborting does.
        std::abort();
    };
}

// A host that reconnects on a line it sees, while one of its threads is disconnecting.
struct ReconnectingHost {
    RecordingHost* recorder = nullptr;
    std::atomic<bool> stopping{false};  // a host thread is about to call Disconnect
    // Starts at -1, so that a Connect that was not reached is told apart from one that returned 0.
    std::atomic<int> connectResult{-1};

    static int PHONE_API OnLog(void* cookie, const char* text) {
        auto* host = static_cast<ReconnectingHost*>(cookie);
        RecordingHost::OnLog(host->recorder, text);
        if (std::string(text) == "Running VK-71 comm thread\n") {
            for (int i = 0; i < 1000 && !host->stopping.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Well inside the host thread's Disconnect by now.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // The host thread's Disconnect is waiting for the worker, and the worker is in this
            // callback. If Connect waited in turn for that Disconnect to finish, neither could go
            // on.
            host->connectResult = Connect();
        }
        return 0;
    }
};

TEST_F(CallbackTest, AHostThreadsStopWinsOverAConnectFromACallbackMeanwhile) {
    ReconnectingHost reconnecting;
    reconnecting.recorder = &host;
    StoreHostCallbacks(
        HostCallbacks{&reconnecting, &ReconnectingHost::OnLog, IgnoreConnect, nullptr});
    ASSERT_EQ(ConnectWith(Environment()), 0);
    {
        // The inner scope ends the watch as soon as the stopper has been joined, so the later
        // Connect is not under its limit.
        Watchdog watchdog(kHangLimit, AbortNaming("the host thread's Disconnect"));
        HostThread stopper([&] {
            // Set before the call, because Disconnect does not return until the callback that
            // waits for this flag has returned.
            reconnecting.stopping = true;
            Disconnect();
        });
        stopper.Join();
    }
    // Connect reports success although the stop wins, so the lines that follow check that the
    // worker went no further.
    EXPECT_EQ(reconnecting.connectResult.load(), 0);
    EXPECT_EQ(bus.OpenHandleCount(), 0) << "the worker never went on to open the handset";
    EXPECT_EQ(host.Take(), (Lines{"log Running VK-71 comm thread"}));

    host.Attach();
    ConnectAndOpen();
    EXPECT_EQ(host.Take(), (Lines{"log Running VK-71 comm thread", "log VK-71 connected"}))
        << "the stopped worker was done: a later Connect starts a fresh one";
}

// Virtual time that passes fast on the wall clock: a tick takes a millisecond, so that
// many Connects and Disconnects fit in a few seconds; the virtual handset's waits take
// no real time. A stop ends a tick's millisecond at once.
class FastClock final : public VirtualClock {
  public:
    bool SleepTicks(uint32_t ticks, uint32_t tickMs) override {
        for (uint32_t i = 0; i < ticks && !Woken(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return VirtualClock::SleepTicks(ticks, tickMs);
    }
    void TickEnded(uint32_t) override {
        if (!Woken()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

// Host threads and callbacks that call the entry points in any order, at random, with
// a fixed seed: nothing hangs, at most one worker runs, and every callback gets its own
// set's cookie.
struct StressHost {
    // Each call takes the next number for a generator of its own, so callbacks on several threads
    // do not share generator state.
    std::atomic<unsigned> seed{1};
    std::atomic<int> wrongCookie{0};
    std::atomic<int> calls{0};

    static int PHONE_API OnLog(void* cookie, const char*) {
        auto* host = static_cast<StressHost*>(cookie);
        ++host->calls;
        // Each callback reacts now and then, as a host that acts on what it hears does.
        std::minstd_rand random(host->seed.fetch_add(1));
        // The first draw from a small seed s is 48271 * s, whose remainder by 16 is that of -s.
        // Seeds 1 to 10 thus give 15 down to 6 and do nothing, and seeds 11 to 16 give 5 down to 0
        // and take each reaction once.
        switch (random() % 16) {
            case 0:
                Disconnect();
                break;
            case 1:
                Connect();
                break;
            case 2:
                Disconnect();
                Connect();
                break;
            case 3:
                // SetCallbacks logs its greeting through the set it is given, so this function is
                // entered again, possibly on a host's thread. The nested call draws its own seed.
                SetCallbacks(cookie, &StressHost::OnLog, IgnoreConnect, IgnoreKey);
                break;
            case 4:
                // Twenty-eight digits, more than the ten places of the number field.
                SetCallState(1, "0123456789012345678901234567");
                Ring(random() % 2);
                break;
            case 5: {
                PhoneSettings settings{0};
                // Reads first and writes the same record back, so files are used from a callback
                // too. The test deletes the settings file at its end.
                GetPhoneSettings(&settings);
                SavePhoneSettings(&settings);
                break;
            }
            default:
                break;
        }
        return 0;
    }
};

// The virtual handset, with the device objects alive counted: each worker holds one.
class CountedHandset final : public HidPlatformSource, public DeviceCount {
  public:
    explicit CountedHandset(VirtualHidBus& bus) : bus(bus) {}
    std::unique_ptr<HidPlatform> CreatePlatform() override {
        return std::make_unique<Counted>(*this, bus.CreatePlatform());
    }

  private:
    // Forwards every call; counts itself alive from construction to destruction.
    class Counted final : public ForwardingHidPlatform {
      public:
        Counted(CountedHandset& owner, std::unique_ptr<HidPlatform> inner)
            : ForwardingHidPlatform(std::move(inner)), owner(owner) {
            owner.Created();
        }
        ~Counted() override { owner.Destroyed(); }

      private:
        CountedHandset& owner;
    };
    VirtualHidBus& bus;
};

// Virtual time that lets a test know when the worker is asked to stop (its clock is
// woken).
class StopNotingClock final : public VirtualClock {
  public:
    void Wake() override {
        VirtualClock::Wake();
        std::lock_guard<std::mutex> guard(lock);
        stopAsked = true;
        changed.notify_all();
    }
    // Waits, at most limit of real time, until the stop has been asked for.
    bool WaitForStop(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, [this] { return stopAsked; });
    }

  private:
    std::mutex lock;
    std::condition_variable changed;
    bool stopAsked = false;
};

// A stop that a host thread asks for while a slow handset (each report taken 900 ms
// after it was written) has the worker's frame: the worker writes nothing more in that
// tick, and the blank frame has a bound of its own, so the handset is blanked. The worker
// runs free in virtual time; the handset holds the frame until the stop has been asked
// for.
TEST(StopDuringAWrite, CutsTheTicksWritesAndStillBlanksTheHandset) {
    StopNotingClock clock;
    VirtualHidBus handset{clock};
    RecordingHost host;
    SetRegistrationState(0);
    SetCallState(1, "555");
    Ring(1);  // the ring report is due in the same tick as the frame
    handset.TakeWritesAfter(900);
    struct Frame {
        StopNotingClock* clock;
        std::atomic<bool> taken{false};
        std::atomic<uint64_t> at{0};
    } frame{&clock};
    handset.SetReportListener(
        [](void* context, int, const VirtualHidBus::Report& report) {
            auto* f = static_cast<Frame*>(context);
            if (!f->taken.exchange(true)) {
                f->at = report.at;
                f->clock->WaitForStop(std::chrono::seconds(20));
            }
        },
        &frame);
    ASSERT_EQ(
        ConnectWith(WorkerEnvironment{&clock, &handset, &CreateWorkerThread, &WaitForWorkerThread}),
        0);
    for (int i = 0; i < 2000 && !frame.taken.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(frame.taken.load()) << "the worker wrote no frame";
    {
        Watchdog watchdog(kHangLimit, AbortNaming("Disconnect during a slow write"));
        Disconnect();
    }
    handset.SetReportListener(nullptr, nullptr);
    const std::vector<std::string> lines = host.Take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "log UpdateRing, ringState = 1"), 0)
        << "the ring report was cut";
    EXPECT_EQ(clock.Now() - frame.at.load(), 900u)
        << "the stop ends the read and the sleep at once; the blank frame takes 900 ms";
    size_t seen = 0;
    const std::vector<std::string> reports = TakeDecodedReports(handset, seen);
    EXPECT_EQ(reports,
              (std::vector<std::string>{"display date='     ' digits='555       ' lit=number",
                                        "display blank"}));
    EXPECT_EQ(handset.HeldWriteCount(), 0u);
    EXPECT_EQ(handset.OpenHandleCount(), 0);
    Ring(0);
    SetCallState(0, "");
    StoreHostCallbacks(HostCallbacks{});
}

TEST(LifecycleStress, HostThreadsAndReactingCallbacksNeverHang) {
    // Static, because the plug-in keeps pointers to these objects outside this function. They are
    // built in the order they depend on each other and destroyed in reverse.
    static FastClock clock;
    static VirtualHidBus bus(clock);
    static CountedHandset counted(bus);
    static StressHost hosts[2];
    WorkerEnvironment environment = SystemWorkerEnvironment();
    environment.clock = &clock;
    environment.hid = &counted;
    std::atomic<int> steps[3];
    std::vector<HostThread> threads;
    for (int t = 0; t < 3; ++t) {
        // Set before the thread starts, so the waiting loop below cannot read an entry without a
        // value.
        steps[t] = 0;
        threads.emplace_back([&, t] {
            // Fixed seeds repeat each thread's choices from run to run, though not how the threads
            // interleave. The first draws, taken modulo 6, are 4, 5 and 0: thread 0 sets a call
            // state, thread 1 sleeps and thread 2 connects.
            std::minstd_rand random(static_cast<unsigned>(100 + t));
            for (int i = 0; i < 200; ++i) {
                // Stored before the call, so the number stays at the step that is stuck if the
                // call does not return.
                steps[t] = i;
                switch (random() % 6) {
                    case 0:
                        ConnectWith(environment);
                        break;
                    case 1:
                        Disconnect();
                        break;
                    case 2:
                        SetCallbacks(&hosts[i % 2], &StressHost::OnLog, IgnoreConnect, IgnoreKey);
                        break;
                    case 3:
                        bus.SendInput(static_cast<uint8_t>(random() % 3), 0);
                        break;
                    case 4:
                        SetCallState(static_cast<int>(random() % 2), "5551234");
                        break;
                    default:
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        break;
                }
            }
            // Marks the thread as finished. It cannot be mistaken for a step, as those run from 0
            // to 199.
            steps[t] = -1;
        });
    }
    // A hang names the step each host thread was at.
    for (int waited = 0; waited < 60000; waited += 10) {
        // Polls for at least 60 seconds instead of joining, since a join on a stuck thread would
        // not return and nothing would be printed.
        if (steps[0] == -1 && steps[1] == -1 && steps[2] == -1) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (steps[0] != -1 || steps[1] != -1 || steps[2] != -1) {
        std::fprintf(stderr, "hang: host threads at steps %d, %d, %d\n", steps[0].load(),
                     steps[1].load(), steps[2].load());
        std::abort();
    }
    for (HostThread& thread : threads) {
        thread.Join();
    }
    {
        Watchdog watchdog(kHangLimit, AbortNaming("the last Disconnect"));
        Disconnect();
    }
    EXPECT_EQ(bus.OpenHandleCount(), 0) << "no worker is left";
    EXPECT_EQ(counted.alive.load(), 0);
    // Exactly 1 also shows that a worker did run, which a peak of 0 would not.
    EXPECT_EQ(counted.most.load(), 1) << "never two workers at once";
    EXPECT_GT(hosts[0].calls.load() + hosts[1].calls.load(), 0);
    // Follows the last Disconnect, when no worker remains to call a host. Later tests then start
    // without these callbacks.
    StoreHostCallbacks(HostCallbacks{});
    std::remove(SettingsPath().c_str());
    SetCallState(0, "");
    Ring(0);
}

}  // namespace
