#include "HandsetModel.h"

#include <cstdio>

namespace {

// The model's own key table, apart from the worker's keyMap on purpose: it checks it.
// The host key code of each raw key code that has one, as the handset's keys are labelled.
struct KeyRow {
    uint8_t raw;
    int hostKey;
};

constexpr KeyRow kKeys[] = {
    {0x01, 14}, {0x02, 3}, {0x03, 2}, {0x04, 1}, {0x07, 13}, {0x08, 6},  {0x09, 5}, {0x0A, 4},
    {0x0D, 15}, {0x0E, 9}, {0x0F, 8}, {0x10, 7}, {0x13, 16}, {0x14, 11}, {0x15, 0}, {0x16, 10},
};

constexpr int kHookKey = 12;

// Returns -1 for a raw code without a row; 0 cannot serve for that, since raw 0x15 maps to host
// key 0.
int HostKeyOf(uint8_t raw) {
    for (const KeyRow& row : kKeys) {
        if (row.raw == raw) {
            return row.hostKey;
        }
    }
    return -1;
}

// What one LCD position shows for a character: digits, '-' and '_' as themselves,
// anything else dark.
char Shown(char c) {
    if ((c >= '0' && c <= '9') || c == '-' || c == '_') {
        return c;
    }
    return ' ';
}

std::string Format(const char* format, int value) {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

}  // namespace

std::string ModelReport::Describe() const {
    if (kind == Kind::Ring) {
        return ringerOn ? "ring on" : "ring off";
    }
    if (blank) {
        return "display blank";
    }
    std::string text = "display date='" + date + "' digits='" + digits + "'";
    text += registered ? " registered" : "";
    text += numberShown ? " number" : "";
    text += clockMarks ? " clock" : "";
    text += weekday >= 0 ? " weekday " + std::to_string(weekday) : "";
    return text;
}

// Asking uses up a failOnce, so this is called just when the operation is really attempted.
// failAlways is tested first and leaves a pending failOnce armed.
bool HandsetModel::Device::Fails(Operation operation) {
    const int i = static_cast<int>(operation);
    if (failAlways[i]) {
        return true;
    }
    if (failOnce[i]) {
        failOnce[i] = false;
        return true;
    }
    return false;
}

HandsetModel::HandsetModel(uint32_t firstTickCount, uintptr_t cookie) : cookie(cookie) {
    devices.push_back(Device{});
    Restart(firstTickCount);
}

void HandsetModel::SetRegistration(int state) {
    registrationState = state;
    displayDirty = true;
}

void HandsetModel::SetCall(int state, const std::string& text) {
    callState = state;
    displayText = text;
    displayDirty = true;
}

void HandsetModel::SetRing(int state) {
    if (state != ringState) {
        ringState = state;
        ringDirty = true;
    }
}

void HandsetModel::SetCallbacks(uintptr_t newCookie, bool log, bool key, bool greeted) {
    cookie = newCookie;
    withLog = log;
    withKey = key;
    if (greeted) {
        Log("Phone DLL for VK71 loaded");
    }
}

int HandsetModel::AddDevice(const DeviceTraits& traits) {
    Device device;
    device.traits = traits;
    devices.push_back(device);
    return DeviceCount() - 1;
}

void HandsetModel::Plug(int device) {
    Device& d = devices[static_cast<size_t>(device)];
    if (!d.present) {
        d.present = true;
        // A handle opened at count 0 stays dead after the device is pulled and put back, because
        // the count is then 1 and HandleAlive compares the two.
        ++d.pluggings;
        d.input.clear();  // what it sent before it was pulled is gone
    }
}

void HandsetModel::Unplug(int device) {
    Device& d = devices[static_cast<size_t>(device)];
    d.present = false;
    d.holdingWrites = false;
    d.held.clear();  // the writes it held fail with it
}

void HandsetModel::HoldWrites(int device) {
    devices[static_cast<size_t>(device)].holdingWrites = true;
}

void HandsetModel::ReleaseWrites(int device) {
    Device& d = devices[static_cast<size_t>(device)];
    d.holdingWrites = false;
    d.received.insert(d.received.end(), d.held.begin(), d.held.end());
    d.held.clear();
}

void HandsetModel::SendInput(int device, const uint8_t* payload, int length) {
    Device& d = devices[static_cast<size_t>(device)];
    // Only the worker's open handle on the device hears it: a device pulled out sends
    // nothing, and with no handle open the report reaches no one. A handle that holds 64
    // reports loses the next.
    const bool heard = connected && openDevice == device && HandleAlive();
    if (heard && d.input.size() < 64) {
        d.input.emplace_back(payload, payload + length);
    }
}

void HandsetModel::FailOnce(Operation operation, int device) {
    devices[static_cast<size_t>(device)].failOnce[static_cast<int>(operation)] = true;
}

void HandsetModel::FailAlways(Operation operation, int device) {
    devices[static_cast<size_t>(device)].failAlways[static_cast<int>(operation)] = true;
}

void HandsetModel::StopFailing(int device) {
    Device& d = devices[static_cast<size_t>(device)];
    for (int i = 0; i < 3; ++i) {
        d.failOnce[i] = false;
        d.failAlways[i] = false;
    }
}

void HandsetModel::Log(const std::string& line) {
    if (withLog) {
        events.push_back(ModelEvent{cookie, "log " + line + "\n"});
    }
}

void HandsetModel::Key(int code, int state) {
    if (withKey) {
        events.push_back(
            ModelEvent{cookie, "key " + std::to_string(code) + " " + std::to_string(state)});
    }
}

// Needs a valid openDevice, which is -1 before the first opening, so SendInput tests connected
// first.
bool HandsetModel::HandleAlive() const {
    const Device& d = devices[static_cast<size_t>(openDevice)];
    return d.present && d.pluggings == openPluggings;
}

void HandsetModel::Tick(const std::tm* localTime) {
    const bool wasConnected = connected;
    if (!connected) {
        if (tickCount % 100 == 0) {
            Open();
        }
    } else {
        RunStages(localTime);
    }
    ++tickCount;
    if (wasConnected) {
        Listen();
    }
    now += 50;
}

void HandsetModel::Listen() {
    if (!connected || readFailed) {
        return;
    }
    Device& d = devices[static_cast<size_t>(openDevice)];
    for (;;) {
        if (!HandleAlive() || d.Fails(Operation::Read)) {
            readFailed = true;
            return;
        }
        if (d.input.empty()) {
            return;  // the rest of the pause passes
        }
        const std::vector<uint8_t> report = d.input.front();
        d.input.pop_front();
        Decode(report);
    }
}

void HandsetModel::Open() {
    for (size_t i = 0; i < devices.size(); ++i) {
        Device& d = devices[i];
        if (!d.present || !d.traits.openable || !d.traits.attributesReadable || !d.traits.handset) {
            continue;
        }
        // The first VK-71 found is the one opened; if it fails, no other is tried.
        if (d.Fails(Operation::Open)) {
            Log("Error opening VK-71: Error calling I/O function");
            openFailedHalfway = true;
            return;
        }
        Log("VK-71 connected");
        connected = true;
        openFailedHalfway = false;
        openDevice = static_cast<int>(i);
        openPluggings = d.pluggings;
        d.input.clear();  // a new handle has heard nothing yet
        inputSeen = false;
        // A handset opened again shows and rings as the host last asked.
        displayDirty = true;
        // A silent handset that surely heard the last ring report needs no new one; after a failed
        // ring write even ringState 0 is sent again.
        if (ringState != 0 || ringUnsure) {
            ringDirty = true;
        }
        return;
    }
    Log("Error opening VK-71: Device not found");
}

// The checks run in a fixed order: a dead handle fails without using up a failOnce, and a failure
// wins over holding. A held write costs 1000 ms and stays in held, so ReleaseWrites can still
// deliver it after the worker has given up.
HandsetModel::Written HandsetModel::Write(const ModelReport& report) {
    if (!HandleAlive()) {
        return Written::Failed;
    }
    Device& d = devices[static_cast<size_t>(openDevice)];
    if (d.Fails(Operation::Write)) {
        return Written::Failed;
    }
    if (d.holdingWrites) {
        now += 1000;
        d.held.push_back(report);
        return Written::TimedOut;
    }
    d.received.push_back(report);
    return Written::Yes;
}

void HandsetModel::UpdateFailed(Written written) {
    Log(written == Written::TimedOut ? "VK-71: error updating, Timeout"
                                     : "VK-71: error updating, Error calling I/O function");
    Close();
}

void HandsetModel::RunStages(const std::tm* localTime) {
    const bool frameDue = displayDirty || (callState == 0 && tickCount % 4 == 0);
    if (frameDue) {
        displayDirty = false;
        ModelReport frame;
        frame.registered = registrationState != 0;
        if (callState != 0 || !displayText.empty()) {
            frame.numberShown = true;
            for (size_t i = 0; i < 10 && i < displayText.size(); ++i) {
                frame.digits[i] = Shown(displayText[i]);
            }
        } else if (localTime != nullptr) {
            frame.clockMarks = true;
            frame.date =
                Format("%02d", localTime->tm_mon + 1) + "-" + Format("%02d", localTime->tm_mday);
            frame.digits = "    " + Format("%02d", localTime->tm_hour) +
                           Format("%02d", localTime->tm_min) + Format("%02d", localTime->tm_sec);
            frame.weekday = localTime->tm_wday;
        } else {
            frame.clockMarks = true;
            frame.date = "-----";
            frame.digits = "    ------";
        }
        const Written written = Write(frame);
        if (written != Written::Yes) {
            UpdateFailed(written);
            return;
        }
    }
    if (ringDirty) {
        ringDirty = false;
        Log(Format("UpdateRing, ringState = %d", ringState));
        ModelReport ring;
        ring.kind = ModelReport::Kind::Ring;
        ring.ringerOn = ringState != 0;
        Listen();
        now += 30;
        const Written written = Write(ring);
        ringUnsure = written != Written::Yes;
        if (written != Written::Yes) {
            now += 30;
            UpdateFailed(written);
            return;
        }
        Listen();
        now += 30;
    }
    Device& d = devices[static_cast<size_t>(openDevice)];
    if (readFailed || !HandleAlive() || d.Fails(Operation::Read)) {
        Log("VK-71: error reading report");
        Close();
        return;
    }
    if (d.input.empty()) {
        now += 100;  // the whole time-out passes; nothing is said
        return;
    }
    const std::vector<uint8_t> report = d.input.front();
    d.input.pop_front();
    Decode(report);
}

void HandsetModel::Decode(const std::vector<uint8_t>& payload) {
    // Bytes the report did not carry read as zeros.
    const uint8_t key = payload.size() > 1 ? payload[1] : 0;
    const uint8_t hook = payload.size() > 2 ? payload[2] : 0;
    if (!inputSeen) {
        // A key held now is never announced. Once a first report has been seen since
        // the worker started, the key the host last heard go down is released when this
        // report does not hold it, and the hook is told when it was lifted or put down
        // while the handset was closed; a different non-zero byte is no news.
        if (hookKnown && keyDown != 0 && keyDown != key) {
            Log(Format("Update buttons %02X -> 00", keyDown));
            Key(HostKeyOf(keyDown), 0);
            keyDown = 0;
        }
        if (hookKnown && (hook != 0) != (prevHook != 0)) {
            Log(Format("Update hook %02X", hook));
            Key(kHookKey, hook != 0 ? 0 : 1);
        }
        inputSeen = true;
        hookKnown = true;
    } else {
        if (key != prevButtons) {
            char line[64];
            std::snprintf(line, sizeof(line), "Update buttons %02X -> %02X", prevButtons, key);
            Log(line);
            const uint8_t raw = key != 0 ? key : prevButtons;
            const int hostKey = HostKeyOf(raw);
            if (hostKey >= 0) {
                Key(hostKey, key != 0 ? 1 : 0);
                keyDown = key;
            } else {
                Log(Format("Unhandled raw key code 0x%02X", raw));
            }
        }
        if (hook != prevHook) {
            Log(Format("Update hook %02X", hook));
            Key(kHookKey, hook != 0 ? 0 : 1);
        }
    }
    prevButtons = key;
    prevHook = hook;
}

void HandsetModel::Close() {
    if (connected) {
        devices[static_cast<size_t>(openDevice)].input.clear();  // the handle's unread reports
    }
    connected = false;
    openFailedHalfway = false;
    inputSeen = false;
    readFailed = false;
}

void HandsetModel::Shutdown() {
    if (!running) {
        return;
    }
    if (connected) {
        ModelReport blank;
        blank.blank = true;
        blank.date = "     ";
        Write(blank);  // its outcome is not looked at
    }
    Close();
    running = false;
}

void HandsetModel::Restart(uint32_t firstTickCount) {
    Shutdown();
    running = true;
    hookKnown = false;
    keyDown = 0;
    tickCount = firstTickCount;
    Log("Running VK-71 comm thread");
}

std::vector<ModelEvent> HandsetModel::TakeEvents() {
    std::vector<ModelEvent> taken;
    taken.swap(events);
    return taken;
}

bool HandsetModel::Quiet() const {
    // Writes still in held do not count; they can be taken after ReleaseWrites.
    for (const Device& device : devices) {
        if (!device.received.empty()) {
            return false;
        }
    }
    return events.empty();
}

std::vector<ModelReport> HandsetModel::TakeReports(int device) {
    std::vector<ModelReport> taken;
    taken.swap(devices[static_cast<size_t>(device)].received);
    return taken;
}
