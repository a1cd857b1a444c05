#include "bench/Measure.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "bench/BenchHost.h"
#include "bench/Platform.h"
#include "bench/PluginLibrary.h"
#include "bench/WakeUpCountingClock.h"
#include "core/Clock.h"
#include "core/HostCallbacks.h"
#include "hid/HidPlatform.h"
#include "plugin/Phone.h"
#include "plugin/PhoneInternal.h"
#include "settings/Settings.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualHidBus.h"
#include "support/AllocationCount.h"
#include "support/BusyCall.h"
#include "support/IgnoringHost.h"
#include "worker/HandsetTicker.h"
#include "worker/Keypad.h"
#include "worker/PhoneState.h"
#include "worker/Schedule.h"
#include "worker/WorkerEnvironment.h"
#include "worker/WorkerThread.h"

namespace {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

// The worker's schedule: a tick with the handset open ends in its sleep and, when the
// handset sends nothing, waits for input first; a ring report adds its two pauses.
// Random moments are drawn over a whole such tick.
constexpr int kIdleTickMs = schedule::kTickSleepMs + schedule::kInputTimeoutMs;
constexpr int kRingPausesMs = 2 * schedule::kRingPauseMs;

constexpr milliseconds kEventLimit{3000};
// An open attempt comes every kOpenEveryTicks ticks of at least a sleep each; with a slow
// enumeration (under Wine) a little later: three such intervals are plenty.
constexpr milliseconds kAttemptLimit{3 * schedule::kOpenEveryTicks * schedule::kTickSleepMs};

double Milliseconds(Steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Seconds(Steady::duration d) {
    return std::chrono::duration<double>(d).count();
}

Json::Value Error(const std::string& text) {
    Json::Value result(Json::objectValue);
    result["error"] = text;
    return result;
}

// Median, nearest-rank 99th percentile and maximum of samples in milliseconds.
Json::Value Summary(std::vector<double> samples) {
    Json::Value summary(Json::objectValue);
    summary["samples"] = static_cast<Json::UInt64>(samples.size());
    if (samples.empty()) {
        return summary;
    }
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    summary["median"] = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    const size_t rank99 = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(n)));
    summary["p99"] = samples[std::max<size_t>(rank99, 1) - 1];
    summary["max"] = samples.back();
    summary["min"] = samples.front();
    double sum = 0;
    for (double s : samples) {
        sum += s;
    }
    summary["mean"] = sum / static_cast<double>(n);
    return summary;
}

void SleepMicroseconds(int us) {
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void ForgetHost() {
    StoreHostCallbacks(HostCallbacks{});
}

// The plug-in's code linked in, started on the system clock with the virtual handset as
// its HID access.
WorkerEnvironment RealTimeEnvironment(Clock& clock, VirtualHidBus& bus) {
    WorkerEnvironment environment = SystemWorkerEnvironment();
    environment.clock = &clock;
    environment.hid = &bus;
    return environment;
}

// CPU time of a Linux process by its id (under Wine, a process outside it such as the
// wineserver); -1 when it cannot be read. The scheduler's own count, in nanoseconds,
// rather than the clock ticks of stat.
double LinuxProcessCpuSeconds(long pid) {
    std::ifstream in(LinuxProcFile(pid, "schedstat"));
    double nanoseconds = -1;
    if (!(in >> nanoseconds)) {
        return -1;
    }
    return nanoseconds / 1e9;
}

// What a window of real time cost the process (and the Wine server, when named). The
// reading itself allocates (under Wine): the count is taken last at the start of a
// window and first at its end, so that none of it is counted.
struct Snapshot {
    Steady::time_point at;
    ProcessCounters process;
    double wineserver = -1;
    long allocations = 0;

    static Snapshot Begin(long wineserverPid) {
        Snapshot s;
        s.wineserver = wineserverPid > 0 ? LinuxProcessCpuSeconds(wineserverPid) : -1;
        s.process = ReadProcessCounters();
        s.at = Steady::now();
        s.allocations = ProcessAllocations();
        return s;
    }

    static Snapshot End(long wineserverPid) {
        Snapshot s;
        s.allocations = ProcessAllocations();
        s.at = Steady::now();
        s.process = ReadProcessCounters();
        s.wineserver = wineserverPid > 0 ? LinuxProcessCpuSeconds(wineserverPid) : -1;
        return s;
    }
};

// The window's CPU time scaled to an hour, its wake-ups per second, and so on.
void DescribeWindow(const Snapshot& from, const Snapshot& to, Json::Value& result) {
    const double seconds = Seconds(to.at - from.at);
    const double cpu = to.process.cpuSeconds - from.process.cpuSeconds;
    result["window_s"] = seconds;
    result["cpu_s"] = cpu;
    result["cpu_s_per_hour"] = cpu / seconds * 3600;
    if (from.process.contextSwitches >= 0 && to.process.contextSwitches >= 0) {
        result["context_switches_per_s"] =
            (to.process.contextSwitches - from.process.contextSwitches) / seconds;
    }
    if (from.wineserver >= 0 && to.wineserver >= 0) {
        result["wineserver_cpu_s_per_hour"] = (to.wineserver - from.wineserver) / seconds * 3600;
    }
    result["allocations_all_threads"] = static_cast<Json::Int64>(to.allocations - from.allocations);
}

// Connects the linked plug-in to bus on the system clock, with host's callbacks, and
// waits for the handset to be opened; false, disconnected and with the host forgotten,
// when it is not.
bool ConnectToVirtualHandset(BenchHost& host, VirtualHidBus& bus) {
    SetCallbacks(&host, &BenchHost::OnLog, IgnoreConnect, &BenchHost::OnKey);
    ConnectWith(RealTimeEnvironment(SystemClock(), bus));
    BenchHost::Time at;
    if (!host.WaitForLine(BenchHost::Line::Connected, 1, at, kAttemptLimit)) {
        Disconnect();
        ForgetHost();
        return false;
    }
    return true;
}

// While on, turns the ringer on and off every 10 ms from a host thread of its own, far
// more often than the worker ticks, so that the ring stage of every tick has a report to
// send; Stop (or the end of its scope) silences the ringer and joins the thread.
class RingToggler {
  public:
    explicit RingToggler(bool on) : running(on) {
        if (on) {
            thread = std::thread([this] {
                int state = 0;
                while (running.load()) {
                    state ^= 1;
                    Ring(state);
                    std::this_thread::sleep_for(milliseconds(10));
                }
                Ring(0);
            });
        }
    }
    ~RingToggler() { Stop(); }
    RingToggler(const RingToggler&) = delete;
    RingToggler& operator=(const RingToggler&) = delete;

    void Stop() {
        running.store(false);
        if (thread.joinable()) {
            thread.join();
        }
    }

  private:
    std::atomic<bool> running;
    std::thread thread;
};

}  // namespace

Json::Value MeasureKeyLatency(int presses, bool ringEveryTick, unsigned seed) {
    BenchHost host;
    VirtualHidBus bus(SystemClock());
    if (!ConnectToVirtualHandset(host, bus)) {
        return Error("the virtual handset was not opened");
    }

    // The host changes the ring state far more often than the worker ticks, so that the
    // ring stage of every tick has a report to send.
    RingToggler ringer(ringEveryTick);

    // The first input after the opening is only the reference; one press and release
    // behind it, unmeasured, make sure it has been taken.
    bus.SendInput(0, 0);
    std::mt19937 random(seed);
    const int tickMs = kIdleTickMs + (ringEveryTick ? kRingPausesMs : 0);
    std::uniform_int_distribution<int> moment(0, tickMs * 1000 - 1);
    std::vector<double> pressed;
    std::vector<double> released;
    std::string failure;
    for (int i = -1; i < presses && failure.empty(); ++i) {
        // Every key of the handset's keypad, pressed in turn.
        const uint8_t raw = keyMap[static_cast<size_t>(i + 1) % std::size(keyMap)].rawCode;
        for (const bool down : {true, false}) {
            SleepMicroseconds(moment(random));
            const size_t index = host.KeyCount();
            const Steady::time_point sent = Steady::now();
            bus.SetKey(down ? raw : 0);
            BenchHost::KeyEvent event;
            if (!host.WaitForKey(index, event, kEventLimit)) {
                failure = "a key event did not reach lpKey";
                break;
            }
            if (event.state != (down ? 1 : 0)) {
                failure = "a key event had the wrong state";
                break;
            }
            if (i >= 0) {
                (down ? pressed : released).push_back(Milliseconds(event.at - sent));
            }
        }
    }

    ringer.Stop();
    Disconnect();
    ForgetHost();
    if (!failure.empty()) {
        return Error(failure);
    }
    Json::Value result(Json::objectValue);
    result["presses"] = presses;
    result["ring_report_every_tick"] = ringEveryTick;
    result["random_moment_range_ms"] = tickMs;
    result["press_ms"] = Summary(pressed);
    result["release_ms"] = Summary(released);
    return result;
}

Json::Value MeasureBurst(bool ringEveryTick) {
    BenchHost host;
    VirtualHidBus bus(SystemClock());
    if (!ConnectToVirtualHandset(host, bus)) {
        return Error("the virtual handset was not opened");
    }
    RingToggler ringer(ringEveryTick);
    bus.SendInput(0, 0);  // the reference
    std::this_thread::sleep_for(milliseconds(300));

    // 20 presses and releases at 10 keys a second: a press every 100 ms, its release
    // 50 ms after it, sent on time whatever the worker does.
    const uint8_t raw = keyMap[0].rawCode;
    const size_t first = host.KeyCount();
    std::vector<Steady::time_point> sent;
    const Steady::time_point start = Steady::now();
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_until(start + milliseconds(50 * i));
        sent.push_back(Steady::now());
        bus.SetKey(i % 2 == 0 ? raw : 0);
    }
    std::vector<double> events;
    std::string failure;
    for (size_t i = 0; i < sent.size(); ++i) {
        BenchHost::KeyEvent event;
        if (!host.WaitForKey(first + i, event, kEventLimit)) {
            failure = "a key event of the burst did not reach lpKey";
            break;
        }
        events.push_back(Milliseconds(event.at - sent[i]));
    }

    // The flood: a report every millisecond for a second, the last one a release.
    const size_t beforeFlood = host.KeyCount();
    const int floodReports = 1000;
    const Steady::time_point floodStart = Steady::now();
    for (int i = 0; i < floodReports && failure.empty(); ++i) {
        std::this_thread::sleep_until(floodStart + std::chrono::microseconds(1000 * i));
        bus.SetKey(i % 2 == 0 ? raw : 0);
    }
    std::this_thread::sleep_for(milliseconds(500));
    const size_t floodEvents = host.KeyCount() - beforeFlood;
    BenchHost::KeyEvent last;
    const bool heard = floodEvents > 0 && host.WaitForKey(host.KeyCount() - 1, last, kEventLimit);

    ringer.Stop();
    Disconnect();
    ForgetHost();
    if (!failure.empty()) {
        return Error(failure);
    }
    Json::Value result(Json::objectValue);
    result["ring_report_every_tick"] = ringEveryTick;
    result["burst_events"] = static_cast<int>(events.size());
    result["event_ms"] = Summary(events);
    result["flood_reports"] = floodReports;
    result["flood_events"] = static_cast<Json::UInt64>(floodEvents);
    result["flood_ends_released"] = heard && last.state == 0 ? 1 : 0;
    return result;
}

Json::Value MeasureDisconnect(int calls, unsigned seed) {
    BenchHost host;
    SetCallbacks(&host, &BenchHost::OnLog, IgnoreConnect, &BenchHost::OnKey);
    VirtualHidBus bus(SystemClock());
    const WorkerEnvironment environment = RealTimeEnvironment(SystemClock(), bus);
    std::mt19937 random(seed);
    // Two ticks of an open handset, so that the call falls anywhere in the first.
    std::uniform_int_distribution<int> moment(0, 2 * kIdleTickMs * 1000 - 1);
    std::vector<double> durations;
    for (int i = 0; i < calls; ++i) {
        ConnectWith(environment);
        BenchHost::Time at;
        if (!host.WaitForLine(BenchHost::Line::Connected, static_cast<size_t>(i) + 1, at,
                              kAttemptLimit)) {
            Disconnect();
            ForgetHost();
            return Error("the virtual handset was not opened");
        }
        SleepMicroseconds(moment(random));
        const Steady::time_point start = Steady::now();
        Disconnect();
        durations.push_back(Milliseconds(Steady::now() - start));
    }
    ForgetHost();
    Json::Value result(Json::objectValue);
    result["calls"] = calls;
    result["handset"] = "open";
    result["ms"] = Summary(durations);
    return result;
}

Json::Value MeasureAbsent(const std::string& path, int attempts, long wineserver) {
    BenchHost host;
    PluginLibrary library;
    const Steady::time_point start = Steady::now();
    if (!library.Load(path)) {
        return Error(library.Error());
    }
    const Steady::time_point loaded = Steady::now();
    using SetCallbacksEntry = void(PHONE_API*)(void*, LogCallback, ConnectCallback, KeyCallback);
    using PlainEntry = int(PHONE_API*)();
    auto setCallbacks = reinterpret_cast<SetCallbacksEntry>(library.Find("SetCallbacks"));
    auto connect = reinterpret_cast<PlainEntry>(library.Find("Connect"));
    auto disconnect = reinterpret_cast<PlainEntry>(library.Find("Disconnect"));
    if (setCallbacks == nullptr || connect == nullptr || disconnect == nullptr) {
        return Error("an entry point is missing from " + path);
    }
    setCallbacks(&host, &BenchHost::OnLog, IgnoreConnect, &BenchHost::OnKey);
    connect();
    const Steady::time_point connected = Steady::now();
    BenchHost::Time running;
    BenchHost::Time attempted;
    if (!host.WaitForLine(BenchHost::Line::Running, 1, running, kEventLimit) ||
        !host.WaitForAttempts(1, attempted, kAttemptLimit)) {
        disconnect();
        return Error("the worker made no open attempt");
    }
    if (host.LineCount(BenchHost::Line::Connected) > 0) {
        disconnect();
        return Error("a VK-71 is present: this measures the plug-in without one");
    }

    Json::Value result(Json::objectValue);
    result["library"] = path;
    result["load_ms"] = Milliseconds(loaded - start);
    result["connect_returned_ms"] = Milliseconds(connected - start);
    result["running_line_ms"] = Milliseconds(running - start);
    result["first_attempt_line_ms"] = Milliseconds(attempted - start);
    if (attempts > 0) {
        // From the end of one attempt to the end of the last: whole periods of the open
        // schedule, each holding one attempt.
        const Snapshot from = Snapshot::Begin(wineserver);
        BenchHost::Time last;
        const bool done =
            host.WaitForAttempts(static_cast<size_t>(attempts) + 1, last, kAttemptLimit * attempts);
        Snapshot to = Snapshot::End(wineserver);
        if (!done) {
            disconnect();
            return Error("the worker stopped its open attempts");
        }
        DescribeWindow(from, to, result);
        result["open_attempts"] = attempts;
        result["attempt_period_s"] = Seconds(last - attempted) / attempts;
#if !defined(_WIN32)
        // The shipped library's operator new is this program's; the DLL keeps its own.
        result["allocations_per_open_attempt"] =
            static_cast<double>(to.allocations - from.allocations) / attempts;
#endif
    }
    disconnect();
    library.Unload();
    return result;
}

Json::Value MeasureIdle(int seconds, long wineserver) {
    BenchHost host;
    SetCallbacks(&host, &BenchHost::OnLog, IgnoreConnect, &BenchHost::OnKey);
    WakeUpCountingClock clock(SystemClock());
    VirtualHidBus bus(clock);
    ConnectWith(RealTimeEnvironment(clock, bus));
    BenchHost::Time at;
    if (!host.WaitForLine(BenchHost::Line::Connected, 1, at, kAttemptLimit)) {
        Disconnect();
        ForgetHost();
        return Error("the virtual handset was not opened");
    }
    bus.SendInput(0, 0);
    // Past the first frame and the reference report.
    std::this_thread::sleep_for(milliseconds(1000));

    const Snapshot from = Snapshot::Begin(wineserver);
    const WakeUpCountingClock::Counts before = clock.Read();
    const uint64_t readWaitsBefore = bus.InputWaitCount();
    const size_t reportsBefore = bus.ReportCount();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Snapshot to = Snapshot::End(wineserver);
    const WakeUpCountingClock::Counts after = clock.Read();
    const uint64_t readWaitsAfter = bus.InputWaitCount();
    const size_t reportsAfter = bus.ReportCount();
    Disconnect();
    ForgetHost();

    Json::Value result(Json::objectValue);
    DescribeWindow(from, to, result);
    const double window = Seconds(to.at - from.at);
    const double ticks = static_cast<double>(after.ticks - before.ticks);
    result["ticks_per_s"] = ticks / window;
    const double readWaits = static_cast<double>(readWaitsAfter - readWaitsBefore);
    result["clock_wakeups_per_s"] =
        (static_cast<double>(after.WakeUps() - before.WakeUps()) + readWaits) / window;
    result["read_waits_per_s"] = readWaits / window;
    result["calendar_reads_per_s"] = static_cast<double>(after.calendar - before.calendar) / window;
    result["reports_per_s"] = static_cast<double>(reportsAfter - reportsBefore) / window;
    if (ticks > 0) {
        result["allocations_per_tick_all_threads"] =
            static_cast<double>(to.allocations - from.allocations) / ticks;
    }
    return result;
}

Json::Value MeasureBaseline(int seconds, long wineserver) {
    const Snapshot from = Snapshot::Begin(wineserver);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Snapshot to = Snapshot::End(wineserver);
    Json::Value result(Json::objectValue);
    DescribeWindow(from, to, result);
    return result;
}

Json::Value MeasureCpu(const std::string& library, int settle, int baselineSeconds, int attempts,
                       int idleSeconds, long wineserver) {
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    Json::Value result(Json::objectValue);
    result["settle_s"] = settle;
    result["baseline"] = MeasureBaseline(baselineSeconds, wineserver);
    result["absent"] = MeasureAbsent(library, attempts, wineserver);
    result["idle"] = MeasureIdle(idleSeconds, wineserver);
    for (const char* part : {"absent", "idle"}) {
        if (result[part].isMember("error")) {
            result["error"] = std::string(part) + ": " + result[part]["error"].asString();
        }
    }
    return result;
}

namespace {

int quietCookie = 0;

// Allocations per tick over ticks, with the host's and the handset's side (between)
// run outside the count.
template <class Between>
double TickAllocations(HandsetTicker& ticker, int ticks, Between between) {
    long total = 0;
    for (int tick = 0; tick < ticks; ++tick) {
        between(tick);
        ThreadAllocations counted;
        ticker.Tick(1);  // one tick at a time, for between's schedule of ticks
        total += counted.Count();
    }
    return static_cast<double>(total) / ticks;
}

Json::Value WorkerTickAllocations() {
    Json::Value ticks(Json::objectValue);
    StoreHostCallbacks(HostCallbacks{&quietCookie, IgnoreLog, IgnoreConnect, IgnoreKey});
    const auto nothing = [](int) {};
    {
        VirtualClock clock;
        VirtualHidBus bus(clock);
        PhoneState phone;
        HandsetTicker ticker(phone, WorkerEnvironment{&clock, &bus, nullptr, nullptr});
        ticker.Tick();  // opens the handset
        bus.SendInput(0, 0);
        TickAllocations(ticker, 100, nothing);  // the reference and the first frames
        ticks["open_idle"] = TickAllocations(ticker, 1000, nothing);
        // What a call brings: keys, the hook, the number and the ringer.
        ticks["open_busy"] =
            TickAllocations(ticker, 1000, [&](int tick) { PlayBusyCall(tick, phone, bus); });
        ticker.Shutdown();
    }
    // Absent: every kOpenEveryTicks-th tick is an open attempt, the others do nothing but
    // sleep.
    // The first attempt of a worker is left out, as the start of its steady state.
    const auto absent = [&ticks](const char* name, HidPlatformSource* source, int attempts) {
        VirtualClock clock;
        PhoneState phone;
        HandsetTicker ticker(phone, WorkerEnvironment{&clock, source, nullptr, nullptr});
        ticker.Tick(1);
        long atAttempts = 0;
        long between = 0;
        const int tickCount = attempts * static_cast<int>(schedule::kOpenEveryTicks);
        for (int tick = 1; tick <= tickCount; ++tick) {
            ThreadAllocations counted;
            ticker.Tick(1);  // one tick at a time, though the idle ones pass in one wait
            (tick % schedule::kOpenEveryTicks == 0 ? atAttempts : between) += counted.Count();
        }
        ticker.Shutdown();
        Json::Value row(Json::objectValue);
        row["per_tick"] = static_cast<double>(atAttempts + between) / tickCount;
        row["per_open_attempt"] = static_cast<double>(atAttempts) / attempts;
        row["other_ticks_total"] = static_cast<Json::Int64>(between);
        ticks[name] = row;
    };
    {
        VirtualClock clock;
        VirtualHidBus bus(clock);
        bus.Unplug();
        absent("absent_virtual_handset", &bus, 10);
    }
    absent("absent_system_hid", &SystemHidSource(), 3);
    ForgetHost();
    return ticks;
}

// Allocations per call on the calling thread, after one call to warm up.
template <class Call>
double CallAllocations(int calls, Call call) {
    call(0);
    ThreadAllocations counted;
    for (int i = 1; i <= calls; ++i) {
        call(i);
    }
    return static_cast<double>(counted.Count()) / calls;
}

Json::Value EntryPointAllocations(bool withMessageBoxes) {
    Json::Value calls(Json::objectValue);
    calls["SetCallbacks"] = CallAllocations(
        100, [](int) { SetCallbacks(&quietCookie, IgnoreLog, IgnoreConnect, IgnoreKey); });
    // Connect and Disconnect in pairs, each counted on its own; the worker's own
    // allocations happen on its thread and are not the host's.
    long connects = 0;
    long disconnects = 0;
    constexpr int kPairs = 10;
    for (int i = 0; i <= kPairs; ++i) {
        long c = 0;
        long d = 0;
        {
            ThreadAllocations counted;
            Connect();
            c = counted.Count();
        }
        {
            ThreadAllocations counted;
            Disconnect();
            d = counted.Count();
        }
        if (i > 0) {
            connects += c;
            disconnects += d;
        }
    }
    calls["Connect"] = static_cast<double>(connects) / kPairs;
    calls["Disconnect"] = static_cast<double>(disconnects) / kPairs;
    calls["SetRegistrationState"] =
        CallAllocations(100, [](int i) { SetRegistrationState(i & 1); });
    calls["SetCallState (26-character number)"] = CallAllocations(100, [](int i) {
        SetCallState(1, (i & 1) != 0 ? "+44 20 7946 0000 ext. 1234" : "+44 20 7946 0001 ext. 4321");
    });
    calls["SetCallState (null text)"] = CallAllocations(100, [](int) { SetCallState(0, nullptr); });
    calls["Ring"] = CallAllocations(100, [](int i) { Ring(i & 1); });
    calls["GetPhoneCapabilities"] = CallAllocations(100, [](int) {
        PhoneCapabilities* capabilities = nullptr;
        GetPhoneCapabilities(&capabilities);
    });
    calls["GetPhoneInterfaceDescription"] = CallAllocations(100, [](int) {
        PhoneInterfaceDescription description{};
        GetPhoneInterfaceDescription(&description);
    });
    PhoneSettings settings{1};
    calls["SavePhoneSettings"] = CallAllocations(20, [&settings](int i) {
        settings.ring = i & 1;
        SavePhoneSettings(&settings);
    });
    calls["GetPhoneSettings"] =
        CallAllocations(20, [&settings](int) { GetPhoneSettings(&settings); });
    std::remove(SettingsPath().c_str());
    if (withMessageBoxes) {
        calls["ShowSettings"] = CallAllocations(100, [](int) { ShowSettings(nullptr); });
        calls["SomeFunction"] = CallAllocations(100, [](int) { SomeFunction("text"); });
    }
    ForgetHost();
    return calls;
}

}  // namespace

Json::Value MeasureAllocations(bool withMessageBoxes) {
    Json::Value result(Json::objectValue);
    result["worker_ticks"] = WorkerTickAllocations();
    result["host_calls"] = EntryPointAllocations(withMessageBoxes);
    return result;
}
