// The shipped DLL's timing through the virtual VK-71 minidriver. Key-to-lpKey latency:
// the time from queueing a key press at the driver to the plug-in's call of lpKey, at
// random moments of the worker's tick, first with nothing else to do and then with a
// ring report in every tick. Disconnect: its time with the handset open, with the worker
// inside a write the handset holds, and with a handset that takes each write only after
// 900 ms. Wake-ups: how often the worker wakes on Windows' own HID stack, handset absent
// and open and idle, counted on the plug-in's code linked in. A benchmark, not a test: it
// prints figures and checks none, but a Disconnect that hangs ends it with a failure.
//
//   driver_bench.exe [PRESSES]      (tools/bench-driver.sh builds and runs it)
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ForwardingHidPlatform.h"
#include "LoadedPlugin.h"
#include "WineHidDriver.h"
#include "bench/BenchHost.h"
#include "bench/WakeUpCountingClock.h"
#include "core/HostCallbacks.h"
#include "hid/HidPlatform.h"
#include "plugin/Phone.h"
#include "plugin/PhoneInternal.h"
#include "support/IgnoringHost.h"
#include "support/Watchdog.h"
#include "worker/HandsetProtocol.h"
#include "worker/Keypad.h"
#include "worker/Schedule.h"

namespace {

// The key pressed for every sample, and the hook left resting.
constexpr uint8_t kPressedKey = RawCodeOf(handset::HostKeyCode::Digit3);

bool Input(WineHidDriver& driver, uint8_t key) {
    return driver.QueueKeys(VirtualDevice::Handset, key, 0);
}

struct Figures {
    double median;
    double p99;
    double worst;
};

Figures Summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        // NOLINTNEXTLINE(bugprone-incorrect-roundings): never negative, so adding a half rounds.
        const size_t i = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
        return samples[i];
    };
    return {at(0.5), at(0.99), samples.back()};
}

// Raises the ring state's change flag far more often than the worker ticks, so that
// every tick writes a ring report, with its two pauses, before it reads.
class RingEveryTick {
  public:
    explicit RingEveryTick(LoadedPlugin& plugin) : plugin(plugin), thread([this] { Run(); }) {}
    ~RingEveryTick() {
        stop = true;
        thread.join();
        plugin.Ring(0);
    }

  private:
    void Run() {
        for (int state = 1; !stop; state = 1 - state) {
            plugin.Ring(state);
            Sleep(10);
        }
    }
    LoadedPlugin& plugin;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// One press and release per sample; returns false if an event did not come in time.
bool Measure(WineHidDriver& driver, LoadedPlugin& plugin, int presses, bool ringing,
             std::vector<double>& samples) {
    std::mt19937 random(ringing ? 2 : 1);
    std::uniform_int_distribution<int> pause(0, 200);
    std::unique_ptr<RingEveryTick> ring;
    if (ringing) {
        ring = std::make_unique<RingEveryTick>(plugin);
    }
    for (int i = 0; i < presses; ++i) {
        Sleep(pause(random));
        const size_t seen = plugin.Keys().size();
        const int64_t queued = LoadedPlugin::Now();
        if (!Input(driver, kPressedKey) || !plugin.WaitForKeys(seen + 1, 5000)) {
            return false;
        }
        samples.push_back(LoadedPlugin::Milliseconds(plugin.Keys()[seen].ticks - queued));
        if (!Input(driver, 0) || !plugin.WaitForKeys(seen + 2, 5000)) {
            return false;
        }
    }
    return true;
}

// A case's line when it failed, so that the table names the failure.
void PrintJsonError(const std::string& what) {
    std::string text;
    for (const char c : what) {
        if (c == '"' || c == '\\') {
            text += '\\';
        }
        text += c >= ' ' ? c : ' ';
    }
    std::printf("{\"error\": \"%s\"}\n", text.c_str());
}

// An open handset's tick: the input read that times out and the sleep.
constexpr int kIdleTickMs = schedule::kInputTimeoutMs + schedule::kTickSleepMs;
// Disconnect returns within about a write time-out and a tick even while the handset
// holds a write: ten write time-outs are a hang.
constexpr int kDisconnectBoundMs = 10 * schedule::kWriteTimeoutMs;
constexpr int kDisconnectCalls = 20;
constexpr int kHeldDisconnectCalls = 15;
constexpr int kSlowDisconnectCalls = 15;
// Each window of the wake-up count: long enough for four open attempts while absent.
constexpr int kWakeUpWindowS = 20;
// How long the slow handset takes to take each write: slow, but within the write bound.
constexpr int kSlowWriteMs = 900;

// What a Watchdog does here when the Disconnect it guards hangs: ends the process with a
// clear failure, so that a hang fails the benchmark instead of holding it, and
// tools/bench.sh with it. Under --json the failure is also the case's line.
std::function<void()> FailHung(const std::string& what, bool json) {
    return [what, json] {
        if (json) {
            PrintJsonError(what);
            std::fflush(stdout);
        }
        std::fprintf(stderr, "driver_bench: %s\n", what.c_str());
        std::fflush(stderr);
        // The hung call's thread cannot be joined; tests/win32/run-in-driver-prefix.sh
        // stops the prefix's Wine server, and with it the driver, afterwards.
        TerminateProcess(GetCurrentProcess(), 3);
    };
}

// Polls done() every millisecond until it holds, at most timeoutMs.
bool Poll(const std::function<bool()>& done, int timeoutMs) {
    const int64_t start = LoadedPlugin::Now();
    while (!done()) {
        if (LoadedPlugin::Milliseconds(LoadedPlugin::Now() - start) > timeoutMs) {
            return false;
        }
        Sleep(1);
    }
    return true;
}

size_t CountLog(LoadedPlugin& plugin, const std::string& line) {
    size_t count = 0;
    for (const std::string& logged : plugin.Logs()) {
        count += logged == line + "\n";
    }
    return count;
}

bool HeldWrites(WineHidDriver& driver, uint32_t& held) {
    DeviceStatus status;
    if (!driver.Status(VirtualDevice::Handset, status)) {
        return false;
    }
    held = status.writesHeld;
    return true;
}

// A handset that takes each write only kSlowWriteMs after it was written, slow but never
// stuck: the driver holds every write, and this thread lets each go once it has been held
// that long. It has a control channel of its own to the driver. The worker writes one
// report at a time and pauses or reads between two, so a write never slips through the
// moment between a release and the next hold.
class SlowHandset {
  public:
    SlowHandset() : thread([this] { Run(); }) {}
    ~SlowHandset() {
        stop = true;
        thread.join();
        pacer.HoldWrites(VirtualDevice::Handset, false);
    }

  private:
    void Run() {
        pacer.HoldWrites(VirtualDevice::Handset, true);
        int64_t heldSince = 0;
        while (!stop.load()) {
            uint32_t held = 0;
            if (!HeldWrites(pacer, held) || held == 0) {
                heldSince = 0;
            } else if (heldSince == 0) {
                heldSince = LoadedPlugin::Now();
            } else if (LoadedPlugin::Milliseconds(LoadedPlugin::Now() - heldSince) >=
                       kSlowWriteMs) {
                pacer.HoldWrites(VirtualDevice::Handset, false);
                pacer.HoldWrites(VirtualDevice::Handset, true);
                heldSince = 0;
            }
            Sleep(1);
        }
    }

    WineHidDriver pacer;
    std::atomic<bool> stop{false};
    std::thread thread;  // last: it runs with the members above in place
};

enum class DisconnectCase { Open, Held, Slow };

// Disconnect, each time after a fresh Connect whose handset is open and has taken its
// first frame: at a random moment of the next two ticks; or (held) once the worker is
// inside a write that the handset holds, timed from the moment the driver holds it; or
// (slow) at a random moment of the next two seconds of a slow handset, with a ring change
// due, so that a tick may hold a frame and a ring report. The held writes are released
// after each call, so that the next opening finds a handset that takes them. Returns why
// it stopped, or nothing.
std::string MeasureDisconnect(WineHidDriver& driver, LoadedPlugin& plugin, int calls,
                              DisconnectCase which, bool json, std::vector<double>& samples) {
    const bool held = which == DisconnectCase::Held;
    const bool slow = which == DisconnectCase::Slow;
    std::mt19937 random(static_cast<unsigned>(which) + 3);
    std::uniform_int_distribution<int> moment(0, slow ? 2000 : 2 * kIdleTickMs);
    std::vector<std::vector<uint8_t>> outputs;
    uint32_t writesHeld = 0;
    const std::string hung =
        "Disconnect did not return within " + std::to_string(kDisconnectBoundMs / 1000) + " s" +
        (held ? " while the handset held a write" : "") + (slow ? " with a slow handset" : "");
    // Nothing took the outputs of the runs before, so the driver may have dropped some;
    // they are of no concern here, and the loss is told once.
    driver.TakeOutputs(VirtualDevice::Handset, outputs);
    for (int i = 0; i < calls; ++i) {
        const size_t connections = CountLog(plugin, "VK-71 connected");
        const size_t timeouts = CountLog(plugin, "VK-71: error updating, Timeout");
        if (!driver.TakeOutputs(VirtualDevice::Handset, outputs)) {
            return driver.Error();
        }
        outputs.clear();
        plugin.Connect();
        if (!plugin.WaitForLog("VK-71 connected", 5000, connections + 1)) {
            return "the handset was not opened";
        }
        if (!Poll(
                [&] {
                    return driver.TakeOutputs(VirtualDevice::Handset, outputs) && !outputs.empty();
                },
                3000)) {
            return "the opened handset took no frame";
        }
        if (held) {
            if (!driver.HoldWrites(VirtualDevice::Handset, true)) {
                return driver.Error();
            }
            // The next clock redraw, within kClockRedrawEveryTicks ticks, is held.
            if (!Poll([&] { return HeldWrites(driver, writesHeld) && writesHeld > 0; }, 3000)) {
                return "the worker wrote nothing for the handset to hold";
            }
        } else {
            Sleep(static_cast<DWORD>(moment(random)));
        }
        std::unique_ptr<SlowHandset> slowHandset;
        if (slow) {
            slowHandset = std::make_unique<SlowHandset>();
            plugin.Ring(i % 2 == 0 ? 1 : 0);
            Sleep(static_cast<DWORD>(moment(random)));
        }
        int64_t start = 0;
        int64_t end = 0;
        {
            Watchdog watchdog(std::chrono::milliseconds(kDisconnectBoundMs), FailHung(hung, json));
            start = LoadedPlugin::Now();
            plugin.Disconnect();
            end = LoadedPlugin::Now();
        }
        samples.push_back(LoadedPlugin::Milliseconds(end - start));
        if (slow) {
            slowHandset.reset();  // lets the writes still held go
            if (!Poll([&] { return HeldWrites(driver, writesHeld) && writesHeld == 0; }, 3000)) {
                return "the slow handset's writes were not released: " + driver.Error();
            }
        }
        if (held) {
            // Else the call was timed on another path than the held write's.
            if (CountLog(plugin, "VK-71: error updating, Timeout") <= timeouts) {
                return "the held write was not given up";
            }
            if (!driver.HoldWrites(VirtualDevice::Handset, false) ||
                !Poll([&] { return HeldWrites(driver, writesHeld) && writesHeld == 0; }, 3000)) {
                return "the held writes were not released: " + driver.Error();
            }
        }
    }
    return std::string();
}

// The system's HID access with every read counted: under Windows each read of the
// worker's is one wait on the handset, which ends at a report or at the worker's wake.
class CountingHidSource final : public HidPlatformSource {
  public:
    std::unique_ptr<HidPlatform> CreatePlatform() override {
        return std::make_unique<Counting>(CreateSystemHidPlatform(), reads);
    }
    uint64_t Reads() const { return reads.load(); }

  private:
    class Counting final : public ForwardingHidPlatform {
      public:
        Counting(std::unique_ptr<HidPlatform> inner, std::atomic<uint64_t>& reads)
            : ForwardingHidPlatform(std::move(inner)), reads(reads) {}
        HidResult ReadInput(ReportBuffer& buffer, int& count, uint32_t timeoutMs,
                            Clock* wake) override {
            ++reads;
            return ForwardingHidPlatform::ReadInput(buffer, count, timeoutMs, wake);
        }

      private:
        std::atomic<uint64_t>& reads;
    };
    std::atomic<uint64_t> reads{0};
};

// The worker's wake-ups per second on the system's HID stack: its clock's waits and its
// waits on the handset over a window, handset absent and then open and idle. The
// plug-in's code is linked in for this, so that its clock and its reads can be counted;
// the DLL runs the same code on the same clock. Returns why it stopped, or nothing.
std::string MeasureWakeUps(WineHidDriver& driver, int seconds, bool json) {
    BenchHost host;
    SetCallbacks(&host, &BenchHost::OnLog, IgnoreConnect, &BenchHost::OnKey);
    WakeUpCountingClock clock(SystemClock());
    CountingHidSource hid;
    WorkerEnvironment environment = SystemWorkerEnvironment();
    environment.clock = &clock;
    environment.hid = &hid;
    struct Window {
        double wakeUps;
        double ticks;
    };
    auto window = [&] {
        const WakeUpCountingClock::Counts before = clock.Read();
        const uint64_t readsBefore = hid.Reads();
        const int64_t from = LoadedPlugin::Now();
        Sleep(static_cast<DWORD>(seconds) * 1000);
        const double took = LoadedPlugin::Milliseconds(LoadedPlugin::Now() - from) / 1000;
        const WakeUpCountingClock::Counts after = clock.Read();
        const double wakeUps = static_cast<double>(after.WakeUps() - before.WakeUps()) +
                               static_cast<double>(hid.Reads() - readsBefore);
        return Window{wakeUps / took, static_cast<double>(after.ticks - before.ticks) / took};
    };
    std::string failure;
    if (!driver.Unplug(VirtualDevice::Handset)) {
        failure = driver.Error();
    }
    Window absent{};
    Window idle{};
    BenchHost::Time connectedAt;
    if (failure.empty()) {
        ConnectWith(environment);
        Sleep(500);  // past the first open attempt
        absent = window();
        if (!driver.Plug(VirtualDevice::Handset)) {
            failure = driver.Error();
        } else if (!host.WaitForLine(BenchHost::Line::Connected, 1, connectedAt,
                                     std::chrono::seconds(10)) ||
                   !Input(driver, 0)) {
            failure = "the handset was not opened";
        } else {
            Sleep(1000);  // past the first frame and the reference report
            idle = window();
        }
        Disconnect();
    }
    StoreHostCallbacks(HostCallbacks{});
    if (!failure.empty()) {
        return failure;
    }
    if (json) {
        std::printf(
            "{\"absent_wakeups_per_s\": %.3f, \"absent_ticks_per_s\": %.3f, "
            "\"idle_wakeups_per_s\": %.3f, \"idle_ticks_per_s\": %.3f, \"window_s\": %d}\n",
            absent.wakeUps, absent.ticks, idle.wakeUps, idle.ticks, seconds);
    } else {
        std::printf("worker wake-ups per second on the system's HID stack, %d s each\n", seconds);
        std::printf("  %-28s %6.2f  (%.2f ticks/s)\n", "handset absent", absent.wakeUps,
                    absent.ticks);
        std::printf("  %-28s %6.2f  (%.2f ticks/s)\n", "handset open and idle", idle.wakeUps,
                    idle.ticks);
    }
    return std::string();
}

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "driver_bench: %s\n", what.c_str());
    return 1;
}

}  // namespace

// One line of JSON for tools/bench.sh: the summary of the presses, in milliseconds.
void PrintJson(const Figures& figures, size_t samples) {
    std::printf(
        "{\"press_ms\": {\"samples\": %zu, \"median\": %.3f, \"p99\": %.3f, "
        "\"max\": %.3f}}\n",
        samples, figures.median, figures.p99, figures.worst);
}

// One line of JSON for tools/bench.sh: the Disconnect calls' summary, in milliseconds.
void PrintDisconnectJson(const char* handset, const std::vector<double>& samples) {
    std::printf(
        "{\"calls\": %zu, \"handset\": \"%s\", \"ms\": {\"samples\": %zu, \"median\": %.3f, "
        "\"min\": %.3f, \"max\": %.3f}}\n",
        samples.size(), handset, samples.size(), Median(samples),
        *std::min_element(samples.begin(), samples.end()),
        *std::max_element(samples.begin(), samples.end()));
}

void PrintDisconnect(const char* handset, const std::vector<double>& samples) {
    const std::string what =
        std::string(handset) + ", " + std::to_string(samples.size()) + " calls";
    std::printf("  %-40s median %6.1f  max %6.1f\n", what.c_str(), Median(samples),
                *std::max_element(samples.begin(), samples.end()));
}

int main(int argc, char** argv) {
    // driver_bench [PRESSES] prints a table; driver_bench --json [PRESSES] prints one JSON
    // line for each case: the idle ticks' latency, the ringing ticks', Disconnect with the
    // handset open, Disconnect while it holds a write, Disconnect with a slow handset, the
    // worker's wake-ups. A case that failed has an error for its line, and the cases
    // after it none.
    const bool json = argc > 1 && std::string(argv[1]) == "--json";
    const int first = json ? 2 : 1;
    const int presses = argc > first ? std::atoi(argv[first]) : 300;
    WineHidDriver driver;
    if (!driver.Install() || !driver.Plug(VirtualDevice::OtherVendor) ||
        !driver.Plug(VirtualDevice::Handset)) {
        return Fail(driver.Error());
    }
    std::string failure;
    {
        LoadedPlugin plugin;
        if (!plugin.Loaded()) {
            driver.RemoveAll();
            return Fail("cannot load " + LoadedPlugin::BuiltDll());
        }
        plugin.SetCallbacks();
        plugin.Connect();
        std::vector<double> idle, ringing;
        if (!plugin.WaitForLog("VK-71 connected", 5000) || !Input(driver, 0)) {
            failure = "the handset was not opened";
        } else if (!Measure(driver, plugin, presses, false, idle) ||
                   !Measure(driver, plugin, presses, true, ringing)) {
            failure = "a key event did not reach lpKey";
        } else {
            const Figures a = Summarise(idle);
            const Figures b = Summarise(ringing);
            if (json) {
                PrintJson(a, idle.size());
                PrintJson(b, ringing.size());
            } else {
                std::printf("key-to-lpKey latency through the driver, %d presses each (ms)\n",
                            presses);
                std::printf("  %-28s median %6.1f  p99 %6.1f  max %6.1f\n", "idle ticks", a.median,
                            a.p99, a.worst);
                std::printf("  %-28s median %6.1f  p99 %6.1f  max %6.1f\n",
                            "ring report in every tick", b.median, b.p99, b.worst);
                std::printf("Disconnect through the driver, the handset (ms)\n");
            }
            std::fflush(stdout);
        }
        plugin.Disconnect();
        const struct {
            const char* handset;
            DisconnectCase which;
            int calls;
        } disconnects[] = {
            {"open", DisconnectCase::Open, kDisconnectCalls},
            {"holding a write", DisconnectCase::Held, kHeldDisconnectCalls},
            {"taking each write after 900 ms", DisconnectCase::Slow, kSlowDisconnectCalls}};
        for (const auto& disconnect : disconnects) {
            if (!failure.empty()) {
                break;
            }
            std::vector<double> samples;
            failure = MeasureDisconnect(driver, plugin, disconnect.calls, disconnect.which, json,
                                        samples);
            if (!failure.empty()) {
                // NOLINTNEXTLINE(performance-inefficient-string-concatenation): once, on failure.
                failure = "Disconnect, handset " + std::string(disconnect.handset) + ": " + failure;
            } else if (json) {
                PrintDisconnectJson(disconnect.handset, samples);
            } else {
                PrintDisconnect(disconnect.handset, samples);
            }
            std::fflush(stdout);
        }
        // After a failure the handset may still hold: the last stop is not to wait for it.
        driver.HoldWrites(VirtualDevice::Handset, false);
        plugin.Disconnect();
    }
    if (failure.empty()) {
        failure = MeasureWakeUps(driver, kWakeUpWindowS, json);
        if (!failure.empty()) {
            failure = "wake-ups: " + failure;
        }
        std::fflush(stdout);
    }
    if (json && !failure.empty()) {
        PrintJsonError(failure);
    }
    if (!driver.RemoveAll()) {
        return Fail(driver.Error());
    }
    return failure.empty() ? 0 : Fail(failure);
}
