#include "worker/HandsetTicker.h"

#include <algorithm>

#include "core/Clock.h"
#include "core/HostCallbacks.h"
#include "core/Log.h"
#include "hid/HidDevice.h"
#include "hid/HidPlatform.h"
#include "worker/Display.h"
#include "worker/HandsetProtocol.h"
#include "worker/Keypad.h"
#include "worker/PhoneState.h"
#include "worker/Schedule.h"

using namespace handset;
using namespace schedule;

HandsetTicker::HandsetTicker(PhoneState& phone, const WorkerEnvironment& environment,
                             uint32_t firstTickCount, const std::atomic<bool>* run)
    : phone(phone),
      clock(*environment.clock),
      device(std::make_unique<HidDevice>(environment.hid->CreatePlatform())),
      tickCount(firstTickCount),
      run(run) {
    CLog::Instance().Print("Running VK-71 comm thread");
}

HandsetTicker::~HandsetTicker() = default;

uint32_t HandsetTicker::Tick(uint32_t maxTicks) {
    const bool wasConnected = connected;
    uint32_t passed = 0;  // idle ticks that passed in this tick's wait for input
    if (!connected) {
        if (tickCount % kOpenEveryTicks == 0) {
            OpenHandset();
        }
    } else {
        passed = RunStages(maxTicks);
    }
    tickCount += 1 + passed;
    if (wasConnected && connected) {
        ListenUntil(tickEnd);
        clock.TickEnded(1 + passed);
        return 1 + passed;
    }
    // A handset opened on this tick is first used on the next one; a closed one leaves
    // nothing to do until its next open attempt, and the ticks in between pass in the
    // same wait, counted as if each had run.
    uint32_t ticks = 1;
    if (!connected) {
        while (passed + ticks < maxTicks && tickCount % kOpenEveryTicks != 0) {
            ++tickCount;
            ++ticks;
        }
    }
    clock.SleepTicks(ticks, kTickSleepMs);
    return passed + ticks;
}

uint32_t HandsetTicker::IdleTicksAhead(uint32_t maxTicks) {
    // The ticks after this one on which no stage has work unless the host changes
    // something: up to the next clock redraw, within what the caller and the clock allow.
    // A wait on the handset can cover them only where a wake ends it, so that a change
    // watched for is still taken at the head of the next tick.
    const uint32_t limit = std::min(maxTicks, clock.TicksPerWait());
    uint32_t ahead = 0;
    while (ahead + 1 < limit && (tickCount + ahead + 1) % kClockRedrawEveryTicks != 0) {
        ++ahead;
    }
    if (ahead == 0 || readFailed || StopAsked() || !device->ReadEndsAtWake(clock) ||
        !phone.WatchChanges(clock)) {
        return 0;
    }
    return ahead;
}

void HandsetTicker::Pause(uint32_t ms) {
    if (connected) {
        ListenUntil(clock.Milliseconds() + ms);
    } else {
        clock.Sleep(ms);
    }
}

void HandsetTicker::ListenUntil(uint64_t deadline) {
    for (;;) {
        const uint64_t now = clock.Milliseconds();
        if (now >= deadline) {
            return;
        }
        const uint32_t left = static_cast<uint32_t>(deadline - now);
        if (readFailed) {
            clock.Sleep(left);  // the failure is told at the input stage, as it always was
            return;
        }
        uint8_t report[kInputLength] = {};
        int length = kInputLength;
        const HidResult result =
            device->ReadReport(ReportType::Input, kReportId, report, length, left, &clock);
        if (result == HidResult::Ok) {
            Decode(report);
        } else if (result == HidResult::Timeout) {
            if (clock.Woken()) {
                return;  // a stop: the rest of the pause is not waited for
            }
        } else {
            readFailed = true;
        }
    }
}

void HandsetTicker::Decode(const uint8_t* report) {
    if (!inputSeen) {
        TakeReference(report);
    } else {
        UpdateButtons(report[kKeyByte]);
        UpdateHook(report[kHookByte]);
    }
}

bool HandsetTicker::StopAsked() const {
    return run != nullptr && !run->load();
}

HidResult HandsetTicker::Write(const uint8_t* payload) {
    return device->WriteReport(ReportType::Output, kReportId, payload, kOutputPayload,
                               kWriteTimeoutMs);
}

void HandsetTicker::OpenHandset() {
    const HidResult result = device->Open(kVendorId, kProductId, nullptr, nullptr);
    if (result != HidResult::Ok) {
        CLog::Instance().Print("Error opening VK-71: %s", ResultText(result).c_str());
        return;
    }
    CLog::Instance().Print("VK-71 connected");
    connected = true;
    phone.HandsetReopened();
}

uint32_t HandsetTicker::RunStages(uint32_t maxTicks) {
    HidResult result = UpdateDisplay();
    if (result == HidResult::Ok) {
        result = UpdateRing();
    }
    if (result != HidResult::Ok) {
        CLog::Instance().Print("VK-71: error updating, %s", ResultText(result).c_str());
        CloseAfterFailure();
        return 0;
    }
    // The input stage and the pause that ends the tick, in one wait while nothing comes:
    // a report within the input stage's time ends the stage, and the tick ends a pause
    // after it; one that comes later falls in the pause, which goes on to its time. The
    // idle ticks ahead, whose stages find nothing to do, join the same wait: tick k of
    // it starts k whole ticks after this one, and what comes in it is taken as that
    // tick's input stage would have taken it.
    constexpr uint64_t kTickMs = kInputTimeoutMs + kTickSleepMs;
    uint32_t ahead = IdleTicksAhead(maxTicks);
    bool watching = ahead > 0;
    const uint64_t readFrom = clock.Milliseconds();
    for (;;) {
        const uint64_t waitEnd = readFrom + (ahead + 1) * kTickMs;
        const uint64_t now = clock.Milliseconds();
        uint8_t report[kInputLength] = {};
        int length = kInputLength;
        result = readFailed      ? HidResult::IoError
                 : now < waitEnd ? device->ReadReport(ReportType::Input, kReportId, report, length,
                                                      static_cast<uint32_t>(waitEnd - now), &clock)
                                 : HidResult::Timeout;
        const uint64_t readTo = clock.Milliseconds();
        const uint32_t passed =
            static_cast<uint32_t>(std::min<uint64_t>((readTo - readFrom) / kTickMs, ahead));
        const bool changed = watching && phone.EndWatch();
        watching = false;
        if (changed) {
            // The wake was a change of the host's: it is not a stop, unless one came too.
            clock.ClearWake();
            if (StopAsked()) {
                clock.Wake();
            }
            if (result == HidResult::Timeout) {
                ahead = passed;  // the tick under way ends as it would have, then the change
                continue;
            }
        }
        const uint64_t tickStart = readFrom + passed * kTickMs;
        const uint64_t stageEnd = tickStart + kInputTimeoutMs;
        tickEnd = tickStart + kTickMs;
        if (result == HidResult::Ok) {
            if (readTo < stageEnd) {
                tickEnd = readTo + kTickSleepMs;
            }
            Decode(report);
        } else if (result != HidResult::Timeout && !readFailed && readTo >= stageEnd) {
            readFailed = true;  // in the pause: told at the next input stage, as it always was
        } else if (result != HidResult::Timeout) {
            CLog::Instance().Print("VK-71: error reading report");
            CloseAfterFailure();
        }
        return passed;
    }
}

HidResult HandsetTicker::UpdateDisplay() {
    DisplayWork work;
    // A stop cuts what is left of the tick's writes; their changes stay raised.
    if (StopAsked() || !phone.TakeDisplayWork(tickCount, work)) {
        return HidResult::Ok;
    }
    const bool registered = work.registrationState != 0;
    LcdContent content;
    if (work.callState != 0 || work.text[0] != '\0') {
        content = NumberContent(work.text, registered);
    } else {
        std::tm now{};
        content = ClockContent(clock.LocalTime(now) ? &now : nullptr, registered);
    }
    return Write(RenderFrame(content).data());
}

HidResult HandsetTicker::UpdateRing() {
    int ringState = 0;
    if (StopAsked() || !phone.TakeRingWork(ringState)) {
        return HidResult::Ok;
    }
    CLog::Instance().Print("UpdateRing, ringState = %d", ringState);
    const OutputReport report = RingReport(ringState);
    Pause(kRingPauseMs);
    const HidResult result = Write(report.data());
    Pause(kRingPauseMs);
    if (result == HidResult::Ok) {
        phone.RingReportDelivered();
    }
    return result;
}

void HandsetTicker::UpdateButtons(uint8_t buttons) {
    const ButtonChange change = DecodeButtons(prevButtons, buttons);
    prevButtons = buttons;
    ReportButtons(change);
}

void HandsetTicker::ReportButtons(const ButtonChange& change) {
    if (!change.changed) {
        return;
    }
    CLog::Instance().Print("Update buttons %02X -> %02X", change.from, change.to);
    if (!change.mapped) {
        CLog::Instance().Print("Unhandled raw key code 0x%02X", change.rawCode);
        return;
    }
    HostKey(change.hostKey, change.state);
    keyKnown = change.state == kKeyDown ? change.rawCode : 0;
}

void HandsetTicker::UpdateHook(uint8_t hook) {
    const HookChange change = DecodeHook(prevHook, hook);
    prevHook = hook;
    ReportHook(change);
}

void HandsetTicker::TakeReference(const uint8_t* report) {
    // A key held now is not announced: its press was never seen. The first report since
    // the worker started is taken as what the host knows; after that, a key let go or a
    // handset lifted or replaced while it was closed (unplugged, or not answering) is
    // told, or the host would go on believing what it last heard of.
    const uint8_t buttons = report[kKeyByte];
    const uint8_t hook = report[kHookByte];
    const ButtonChange keys = hookKnown ? DecodeReopenedButtons(keyKnown, buttons) : ButtonChange{};
    const HookChange change = hookKnown ? DecodeReopenedHook(prevHook, hook) : HookChange{};
    prevButtons = buttons;
    prevHook = hook;
    hookKnown = true;
    inputSeen = true;
    ReportButtons(keys);
    ReportHook(change);
}

void HandsetTicker::ReportHook(const HookChange& change) {
    if (!change.changed) {
        return;
    }
    CLog::Instance().Print("Update hook %02X", change.hook);
    HostKey(static_cast<int>(HostKeyCode::Hook), change.state);
}

void HandsetTicker::CloseAfterFailure() {
    device->Close();
    connected = false;
    inputSeen = false;
    readFailed = false;
}

void HandsetTicker::Shutdown() {
    if (!device) {
        return;
    }
    if (connected) {
        // Still open, so the last write was taken (a write given up closes the handset):
        // a handset that answers is blanked, within a bound of its own, or the LCD would
        // go on showing the number after the host has gone.
        Write(BlankFrame().data());
    }
    device->Close();
    connected = false;
    device.reset();
}
