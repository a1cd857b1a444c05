#include "worker/CommThread.h"

#include <mutex>

#include "hid/HidDevice.h"
#include "plugin/Log.h"
#include "worker/Clock.h"
#include "worker/Display.h"
#include "worker/Keypad.h"
#include "worker/PhoneState.h"

namespace {

constexpr int kVendorId = 0x04B4;
constexpr int kProductId = 0x0302;
constexpr uint32_t kOpenEveryTicks = 100;
constexpr uint32_t kTickSleepMs = 50;
constexpr int kInputLength = 17;
constexpr uint32_t kInputTimeoutMs = 100;

}  // namespace

CommWorker::CommWorker(Clock& clock, uint32_t firstTickCount)
    : clock(clock), device(std::make_unique<HidDevice>()), tickCount(firstTickCount) {
    CLog::Instance().Print("Running VK-71 comm thread");
}

CommWorker::~CommWorker() = default;

void CommWorker::Tick() {
    if (!connected) {
        if (tickCount % kOpenEveryTicks == 0) {
            OpenHandset();
        }
    } else {
        RunStages();
    }
    ++tickCount;
    clock.TickSleep(kTickSleepMs);
}

void CommWorker::OpenHandset() {
    const int result = device->Open(kVendorId, kProductId, nullptr, nullptr);
    if (result != Ok) {
        CLog::Instance().Print("Error opening VK-71: %s", ResultText(result).c_str());
        return;
    }
    CLog::Instance().Print("VK-71 connected");
    connected = true;
    // A handset that was unplugged and plugged in again shows and does what the host
    // last asked for, even if the write that failed had consumed the change.
    std::lock_guard<std::mutex> guard(phoneStateLock);
    phoneState.displayDirty = true;
    if (phoneState.ringState != 0) {
        phoneState.ringDirty = true;
    }
}

void CommWorker::RunStages() {
    int result = UpdateDisplay(*device, tickCount, clock);
    if (result == Ok) {
        result = UpdateRing(*device, clock);
    }
    if (result != Ok) {
        CLog::Instance().Print("VK-71: error updating, %s", ResultText(result).c_str());
        Disconnected();
        return;
    }
    uint8_t report[kInputLength] = {};
    int length = kInputLength;
    result = device->ReadReport(ReportType::Input, 0, report, length, kInputTimeoutMs);
    if (result == Ok) {
        if (!inputSeen) {
            // The first report after an opening is only the reference: a key held or a
            // hook position found now is not announced.
            prevButtons = report[1];
            prevHook = report[2];
            inputSeen = true;
        } else {
            UpdateButtons(prevButtons, report[1]);
            UpdateHook(prevHook, report[2]);
        }
    } else if (result != Timeout) {
        CLog::Instance().Print("VK-71: error reading report");
        Disconnected();
    }
}

void CommWorker::Disconnected() {
    device->Close();
    connected = false;
    inputSeen = false;
}

void CommWorker::Shutdown() {
    if (!device) {
        return;
    }
    if (connected) {
        const OutputReport blank = BlankFrame();
        device->WriteReport(ReportType::Output, 0, blank.data(), kOutputPayload);
    }
    device->Close();
    connected = false;
    device.reset();
}

int CommThread() {
    try {
        CommWorker worker(CurrentClock());
        while (workerRun.load()) {
            worker.Tick();
        }
        worker.Shutdown();
    } catch (...) {
        // Out of memory: the worker ends; the next Connect starts a fresh one.
    }
    workerDone.store(true);
    return 0;
}
