// The worker as a state machine: the fuzzer's bytes choose the host's calls, what the
// virtual handset does and when the worker ticks, all in virtual time on this thread;
// after every step what the host heard and what each device received must be what the
// handset model says, and after the worker stops no handle may be left open.
//
// An input is a sequence of steps: one byte picks the step (modulo the number of
// steps), the bytes after it are its arguments; past the end every byte reads as 0.
//
//   0 ticks N (1 + N % 16 ticks)        1 registration I32
//   2 call I32 LEN TEXT                 3 call I32 (a null text)
//   4 ring I32                          5 callbacks HOW (% 4)
//   6 raw-input DEV LEN BYTES           7 input DEV KEY HOOK
//   8 burst DEV COUNT KEY HOOK          9 unplug DEV
//  10 plug DEV                         11 add-device TRAITS
//  12 fail-once OP DEV                 13 fail-always OP DEV
//  14 stop-failing DEV                 15 restart U32 (the new worker's first tick count)
//  16 calendar HOW ...                 17 to-open (while the handset is closed, ticks up
//                                          to and with the next open attempt; else one)
//  18 hold-writes DEV                  19 release-writes DEV
//
// Integers are little-endian; DEV is taken modulo the number of devices, OP modulo 3
// (open, write, read).
//
// A mismatch prints the steps that led to it and what the host heard or the device
// received against what the model expected, then aborts; run the target on the saved
// input (worker_fuzz.fuzz crash-...) to see it again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "HandsetModel.h"
#include "core/HostCallbacks.h"
#include "plugin/Phone.h"
#include "sim/HandsetDecoder.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualHidBus.h"
#include "support/IgnoringHost.h"
#include "worker/HandsetTicker.h"
#include "worker/PhoneState.h"
#include "worker/WorkerEnvironment.h"

namespace {

// Enough for many open, fail and reopen cycles, few enough to keep an input quick; the
// ticks of an open handset are the costly ones, so steps run few of them unless asked.
constexpr int kMaxTicks = 2000;
constexpr int kTicksPerStep = 16;
constexpr int kMaxDevices = 4;
constexpr int kStepKinds = 20;

// What the host hears, in order, with the cookie it came with.
std::vector<ModelEvent> heard;

int PHONE_API OnLog(void* cookie, const char* text) {
    heard.push_back(ModelEvent{reinterpret_cast<uintptr_t>(cookie), std::string("log ") + text});
    return 0;
}

int PHONE_API OnKey(void* cookie, int keyCode, int state) {
    heard.push_back(ModelEvent{reinterpret_cast<uintptr_t>(cookie),
                               "key " + std::to_string(keyCode) + " " + std::to_string(state)});
    return 0;
}

// An opaque token the plug-in passes back, never dereferenced.
void* Cookie(uintptr_t id) {
    return reinterpret_cast<void*>(id);  // NOLINT(performance-no-int-to-ptr)
}

std::string Describe(const ModelEvent& event) {
    std::string text = "[" + std::to_string(event.cookie) + "] ";
    for (char c : event.text) {
        text += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return text;
}

// The decoded report in the model's terms, with what the decoder leaves unread: the
// report's framing and the bytes that must stay zero.
struct Received {
    bool framed = true;
    ModelReport report;
};

Received Read(const VirtualHidBus::Report& raw) {
    Received received;
    const uint8_t* payload = raw.bytes + 1;
    received.framed = raw.type == ReportType::Output && raw.length == 34 && raw.bytes[0] == 0;
    const HandsetView view = DecodeReport(payload, raw.length - 1);
    ModelReport& r = received.report;
    if (view.kind == HandsetView::Kind::Ring) {
        r.kind = ModelReport::Kind::Ring;
        r.ringerOn = view.ringerOn;
        received.framed = received.framed && (payload[1] == 0x00 || payload[1] == 0xFF);
        for (int i = 3; i < 33; ++i) {
            received.framed = received.framed && payload[i] == 0;
        }
        return received;
    }
    if (view.kind != HandsetView::Kind::Display) {
        received.framed = false;
        return received;
    }
    for (int i = 2; i < 17; ++i) {
        received.framed = received.framed && payload[i] == 0;
    }
    // Only the registration and number indicators live in byte 17, and the number line's
    // last six positions carry none.
    received.framed = received.framed && (payload[17] & ~0x11) == 0;
    for (int i = 27; i < 33; ++i) {
        received.framed = received.framed && (payload[i] & 0x10) == 0;
    }
    r.blank = view.blank;
    r.date = view.date;
    r.digits = view.digits;
    r.registered = view.registered;
    r.numberShown = view.numberShown;
    r.clockMarks = view.clockMark1;
    received.framed = received.framed && view.clockMark1 == view.clockMark2;
    int lit = 0;
    for (int day = 0; day < 7; ++day) {
        if (view.weekdays[day]) {
            r.weekday = day;
            ++lit;
        }
    }
    received.framed = received.framed && lit <= 1;
    return received;
}

bool Same(const ModelReport& a, const ModelReport& b) {
    if (a.kind != b.kind) {
        return false;
    }
    if (a.kind == ModelReport::Kind::Ring) {
        return a.ringerOn == b.ringerOn;
    }
    if (a.blank || b.blank) {
        return a.blank == b.blank;
    }
    return a.date == b.date && a.digits == b.digits && a.registered == b.registered &&
           a.numberShown == b.numberShown && a.clockMarks == b.clockMarks && a.weekday == b.weekday;
}

class Run {
  public:
    Run() : model(0, 1) {
        heard.clear();
        StoreHostCallbacks(HostCallbacks{Cookie(1), &OnLog, IgnoreConnect, &OnKey});
        bus.SetReportListener(&Run::OnReport, this);
        inputLengths.push_back(VirtualHidBus::DeviceTraits{}.inputLength);
        received.emplace_back();
        worker = std::make_unique<HandsetTicker>(phone, Environment(), 0);
        Check("start");
    }

    ~Run() {
        StoreHostCallbacks(HostCallbacks{});
        // Memory kept from one input to the next would look like a leak to the fuzzer.
        std::vector<ModelEvent>().swap(heard);
    }

    void Step(FuzzInput& in) {
        const int kind = in.U8() % kStepKinds;
        switch (kind) {
            case 0: {
                const int n = 1 + in.U8() % kTicksPerStep;
                trace += "ticks " + std::to_string(n) + "\n";
                for (int i = 0; i < n && ticks < kMaxTicks; ++i) {
                    Tick();
                }
                return;
            }
            case 17:
                // Skips the idle ticks of a closed handset, which cost little.
                trace += "to-open\n";
                while (!model.Connected() && model.TickCount() % 100 != 0 && ticks < kMaxTicks) {
                    Tick();
                }
                if (ticks < kMaxTicks) {
                    Tick();
                }
                return;
            case 1: {
                const int state = in.I32();
                trace += "registration " + std::to_string(state) + "\n";
                phone.SetRegistration(state);
                model.SetRegistration(state);
                break;
            }
            case 2:
            case 3: {
                const int state = in.I32();
                std::string text;
                if (kind == 2) {
                    const std::vector<uint8_t> bytes = in.Take(in.U8());
                    text.assign(bytes.begin(), bytes.end());
                }
                // The host hands a C string: what follows a zero byte never reaches the
                // plug-in. NOLINTNEXTLINE(readability-redundant-string-cstr)
                const std::string passed = text.c_str();
                trace += "call " + std::to_string(state) +
                         (kind == 3 ? " null" : " '" + passed + "'") + "\n";
                phone.SetCall(state, kind == 3 ? nullptr : text.c_str());
                model.SetCall(state, passed);
                break;
            }
            case 4: {
                const int state = in.I32();
                trace += "ring " + std::to_string(state) + "\n";
                phone.SetRing(state);
                model.SetRing(state);
                break;
            }
            case 5:
                Callbacks(in.U8() % 4);
                break;
            case 6: {
                const int device = Device(in);
                const int length = in.U8() % 65;
                const std::vector<uint8_t> payload = in.Take(static_cast<size_t>(length));
                trace += "raw-input " + std::to_string(device) + " length " +
                         std::to_string(length) + "\n";
                bus.SendRawInput(payload.data(), length, device);
                model.SendInput(device, payload.data(), length);
                break;
            }
            case 7:
            case 8: {
                const int device = Device(in);
                const int count = kind == 7 ? 1 : in.U8();
                const uint8_t key = in.U8();
                const uint8_t hook = in.U8();
                trace += "input " + std::to_string(device) + " key " + std::to_string(key) +
                         " hook " + std::to_string(hook) + " x" + std::to_string(count) + "\n";
                std::vector<uint8_t> payload(static_cast<size_t>(inputLengths[device]), 0);
                payload[1] = key;
                payload[2] = hook;
                for (int i = 0; i < count; ++i) {
                    bus.SendInput(key, hook, device);
                    model.SendInput(device, payload.data(), inputLengths[device]);
                }
                break;
            }
            case 9: {
                const int device = Device(in);
                trace += "unplug " + std::to_string(device) + "\n";
                bus.Unplug(device);
                model.Unplug(device);
                break;
            }
            case 10: {
                const int device = Device(in);
                trace += "plug " + std::to_string(device) + "\n";
                bus.Plug(device);
                model.Plug(device);
                break;
            }
            case 11:
                AddDevice(in.U8());
                break;
            case 12:
            case 13: {
                const int operation = in.U8() % 3;
                const int device = Device(in);
                const auto op = static_cast<VirtualHidBus::Operation>(operation);
                const auto modelOp = static_cast<HandsetModel::Operation>(operation);
                trace += std::string(kind == 12 ? "fail-once " : "fail-always ") +
                         std::to_string(operation) + " " + std::to_string(device) + "\n";
                if (kind == 12) {
                    bus.FailOnce(op, device);
                    model.FailOnce(modelOp, device);
                } else {
                    bus.FailAlways(op, device);
                    model.FailAlways(modelOp, device);
                }
                break;
            }
            case 14: {
                const int device = Device(in);
                trace += "stop-failing " + std::to_string(device) + "\n";
                bus.StopFailing(device);
                model.StopFailing(device);
                break;
            }
            case 15: {
                const uint32_t first = in.U32();
                trace += "restart " + std::to_string(first) + "\n";
                worker->Shutdown();
                model.Shutdown();
                Check("shutdown before a restart");
                if (bus.OpenHandleCount() != 0) {
                    Fail("handles left open by a stopped worker");
                }
                worker = std::make_unique<HandsetTicker>(phone, Environment(), first);
                model.Restart(first);
                break;
            }
            case 16:
                Calendar(in);
                break;
            case 18: {
                const int device = Device(in);
                trace += "hold-writes " + std::to_string(device) + "\n";
                bus.HoldWrites(device);
                model.HoldWrites(device);
                break;
            }
            case 19: {
                const int device = Device(in);
                trace += "release-writes " + std::to_string(device) + "\n";
                bus.ReleaseWrites(device);
                model.ReleaseWrites(device);
                break;
            }
            default:
                return;
        }
        Check("step");
    }

    void Finish() {
        trace += "shutdown\n";
        worker->Shutdown();
        model.Shutdown();
        Check("shutdown");
        if (bus.OpenHandleCount() != 0) {
            Fail("handles left open after the worker stopped");
        }
    }

  private:
    WorkerEnvironment Environment() { return WorkerEnvironment{&clock, &bus, nullptr, nullptr}; }

    int Device(FuzzInput& in) { return in.U8() % model.DeviceCount(); }

    static void OnReport(void* context, int device, const VirtualHidBus::Report& report) {
        Run& run = *static_cast<Run*>(context);
        run.received[static_cast<size_t>(device)].push_back(report);
        run.nothingReceived = false;
    }

    void Tick() {
        ++ticks;
        std::tm now{};
        const bool calendar = clock.LocalTime(now);
        const bool closed = bus.OpenHandleCount() == 0;
        worker->Tick(1);
        model.Tick(calendar ? &now : nullptr);
        if (closed) {
            for (const ModelEvent& event : heard) {
                if (event.text.compare(0, 4, "key ") == 0) {
                    Fail("a key event from a tick that began with no handset open");
                }
            }
        }
        Check("tick");
        if (clock.Now() != model.Now()) {
            Fail("virtual time " + std::to_string(clock.Now()) + " ms, the model's " +
                 std::to_string(model.Now()) + " ms");
        }
        const int handles = bus.OpenHandleCount();
        if (model.NoHandleExpected() && handles != 0) {
            Fail("a closed handset left " + std::to_string(handles) + " handles open");
        }
        if (model.Connected() && handles == 0) {
            Fail("an open handset holds no handle");
        }
    }

    void Callbacks(int how) {
        const uintptr_t cookie = ++lastCookie;
        trace += "callbacks " + std::to_string(how) + " cookie " + std::to_string(cookie) + "\n";
        switch (how) {
            case 0:
                SetCallbacks(Cookie(cookie), &OnLog, IgnoreConnect, &OnKey);
                model.SetCallbacks(cookie, true, true, true);
                break;
            case 1:
                // Incomplete: the host's call is ignored, the callbacks in force stay.
                SetCallbacks(Cookie(cookie), &OnLog, IgnoreConnect, nullptr);
                break;
            case 2:
                StoreHostCallbacks(HostCallbacks{Cookie(cookie), &OnLog, IgnoreConnect, nullptr});
                model.SetCallbacks(cookie, true, false, false);
                break;
            default:
                StoreHostCallbacks(HostCallbacks{Cookie(cookie), nullptr, IgnoreConnect, &OnKey});
                model.SetCallbacks(cookie, false, true, false);
                break;
        }
    }

    void AddDevice(uint8_t traitBits) {
        if (model.DeviceCount() >= kMaxDevices) {
            return;
        }
        VirtualHidBus::DeviceTraits traits;
        HandsetModel::DeviceTraits modelTraits;
        if (traitBits & 1) {
            traits.productId = 0x0303;  // another of the maker's devices
            modelTraits.handset = false;
        }
        if (traitBits & 2) {
            traits.openable = false;
            modelTraits.openable = false;
        }
        if (traitBits & 4) {
            traits.attributesReadable = false;
            modelTraits.attributesReadable = false;
        }
        traits.inputLength = 3 + (traitBits >> 3);  // 3 to 34 payload bytes
        trace += "add-device " + std::to_string(traitBits) + "\n";
        bus.AddDevice(traits);
        model.AddDevice(modelTraits);
        inputLengths.push_back(traits.inputLength);
        received.emplace_back();
    }

    void Calendar(FuzzInput& in) {
        const int how = in.U8() % 3;
        trace += "calendar " + std::to_string(how) + "\n";
        if (how == 0) {
            clock.SetCalendarAvailable(false);
        } else if (how == 1) {
            clock.SetCalendarAvailable(true);
        } else {
            const int year = 1900 + (in.U8() | in.U8() << 8) % 300;
            const int month = 1 + in.U8() % 12;
            const int day = 1 + in.U8() % 31;
            const int hour = in.U8() % 24;
            const int minute = in.U8() % 60;
            const int second = in.U8() % 60;
            clock.SetCalendar(year, month, day, hour, minute, second);
        }
    }

    // Compares what happened since the last check with what the model expected.
    void Check(const char* when) {
        if (heard.empty() && nothingReceived && model.Quiet()) {
            return;  // most ticks: a time-out and no frame
        }
        nothingReceived = true;
        const std::vector<ModelEvent> expected = model.TakeEvents();
        if (heard != expected) {
            std::string text = std::string("host heard after ") + when + ":\n";
            for (const ModelEvent& event : heard) {
                text += "  " + Describe(event) + "\n";
            }
            text += "the model expected:\n";
            for (const ModelEvent& event : expected) {
                text += "  " + Describe(event) + "\n";
            }
            Fail(text);
        }
        heard.clear();
        for (int device = 0; device < model.DeviceCount(); ++device) {
            std::vector<VirtualHidBus::Report>& got = received[static_cast<size_t>(device)];
            const std::vector<ModelReport> wanted = model.TakeReports(device);
            bool same = got.size() == wanted.size();
            for (size_t i = 0; same && i < got.size(); ++i) {
                const Received r = Read(got[i]);
                same = r.framed && Same(r.report, wanted[i]);
            }
            if (!same) {
                std::string text;
                for (const VirtualHidBus::Report& report : got) {
                    const Received r = Read(report);
                    text +=
                        "  got " + r.report.Describe() + (r.framed ? "" : " (badly framed)") + "\n";
                }
                for (const ModelReport& report : wanted) {
                    text += "  expected " + report.Describe() + "\n";
                }
                Fail("device " + std::to_string(device) + " after " + when + ":\n" + text);
            }
            got.clear();
        }
        if (++checksSinceClearing == 1000) {
            // The listener has them all; the handset's own record need not grow.
            checksSinceClearing = 0;
            for (int device = 0; device < model.DeviceCount(); ++device) {
                bus.ClearReports(device);
            }
        }
    }

    [[noreturn]] void Fail(const std::string& what) {
        std::fprintf(stderr, "Steps:\n%s\nMISMATCH: %s\n", trace.c_str(), what.c_str());
        std::abort();
    }

    VirtualClock clock;
    VirtualHidBus bus{clock};
    PhoneState phone;
    HandsetModel model;
    std::unique_ptr<HandsetTicker> worker;
    std::vector<int> inputLengths;
    std::vector<std::vector<VirtualHidBus::Report>> received;
    bool nothingReceived = true;
    int checksSinceClearing = 0;
    uintptr_t lastCookie = 1;
    int ticks = 0;
    std::string trace;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    Run run;
    while (in.More()) {
        run.Step(in);
    }
    run.Finish();
    return 0;
}
