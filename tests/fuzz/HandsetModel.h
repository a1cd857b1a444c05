// A plain model of the worker and the virtual handset around it, written from how the
// handset is meant to behave rather than from the plug-in's code: it says which log
// lines and key events the host is to hear and which reports each device is to
// receive, step by step, so that the worker fuzz target can compare them with what
// really happens. It shares no table with the plug-in; it knows the LCD only as the
// characters each position shows.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

// What the host hears: a log line (with its line end) or a key event, and whose
// callbacks it reached.
struct ModelEvent {
    uintptr_t cookie = 0;
    std::string text;  // "log <line>" or "key <code> <state>"

    bool operator==(const ModelEvent& other) const {
        return cookie == other.cookie && text == other.text;
    }
};

// What a report shows on the handset, in the terms the handset's own decoder uses.
struct ModelReport {
    enum class Kind { Display, Ring };
    Kind kind = Kind::Display;
    std::string date = "     ";         // 5 positions, ' ' for a dark one
    std::string digits = "          ";  // 10 positions, first to tenth
    bool registered = false;
    bool numberShown = false;
    bool clockMarks = false;
    int weekday = -1;  // Sunday 0; -1 when none is lit
    bool blank = false;
    bool ringerOn = false;

    std::string Describe() const;
};

class HandsetModel {
  public:
    enum class Operation { Open, Write, Read };

    struct DeviceTraits {
        bool handset = true;  // a VK-71 by its vendor and product numbers
        bool openable = true;
        bool attributesReadable = true;
    };

    // A worker started with this first tick count; the virtual handset holds one VK-71,
    // plugged in, as device 0; the host's callbacks have cookie.
    HandsetModel(uint32_t firstTickCount, uintptr_t cookie);

    // The host's calls. A text is what the host passes as a C string.
    void SetRegistration(int state);
    void SetCall(int state, const std::string& text);
    void SetRing(int state);
    // New callbacks in force; greeted says whether SetCallbacks greets the host.
    void SetCallbacks(uintptr_t cookie, bool withLog, bool withKey, bool greeted);

    // The handset's side.
    int AddDevice(const DeviceTraits& traits);
    int DeviceCount() const { return static_cast<int>(devices.size()); }
    void Plug(int device);
    void Unplug(int device);
    void SendInput(int device, const uint8_t* payload, int length);
    void FailOnce(Operation operation, int device);
    void FailAlways(Operation operation, int device);
    void StopFailing(int device);
    // The device stops taking output reports: each write waits its whole second and is
    // then given up, still pending; released, the device takes them, in order.
    void HoldWrites(int device);
    void ReleaseWrites(int device);

    // One worker tick; localTime is the calendar time at its start, null when the
    // platform has none.
    void Tick(const std::tm* localTime);
    // The worker stops (LCD blanked when open); Restart starts a new one on the same
    // host state.
    void Shutdown();
    void Restart(uint32_t firstTickCount);

    // What the host and each device were to get since the last call.
    std::vector<ModelEvent> TakeEvents();
    std::vector<ModelReport> TakeReports(int device);
    // Whether anything is waiting to be taken.
    bool Quiet() const;

    // Virtual milliseconds the worker has spent since it began.
    uint64_t Now() const { return now; }
    uint32_t TickCount() const { return tickCount; }
    bool Connected() const { return connected; }
    // No handle on any device is to be open: nothing is open and no failed opening has
    // left any behind.
    bool NoHandleExpected() const { return !connected && !openFailedHalfway; }

  private:
    struct Device {
        DeviceTraits traits;
        bool present = true;
        int pluggings = 0;  // a handle opened before the latest plugging in reaches nothing
        std::deque<std::vector<uint8_t>> input;  // what the worker's open handle has not read
        bool failOnce[3] = {};
        bool failAlways[3] = {};
        bool holdingWrites = false;
        std::vector<ModelReport> held;  // given up by the worker, not yet taken
        std::vector<ModelReport> received;

        bool Fails(Operation operation);
    };

    void Log(const std::string& line);
    void Key(int code, int state);
    void Open();
    void RunStages(const std::tm* localTime);
    enum class Written { Yes, Failed, TimedOut };
    Written Write(const ModelReport& report);
    // The log line of a failed display or ring write.
    void UpdateFailed(Written written);
    void Close();
    void Decode(const std::vector<uint8_t>& payload);
    // A pause with the handset open: every report waiting is decoded at once; a read that
    // fails stops the listening and is told at the input stage.
    void Listen();
    bool HandleAlive() const;

    // The host's state.
    int callState = 0;
    int registrationState = 0;
    int ringState = 0;
    std::string displayText;
    bool displayDirty = false;
    bool ringDirty = false;
    // The last ring report was not written: the handset may not have heard it.
    bool ringUnsure = false;

    // The host's callbacks.
    uintptr_t cookie = 0;
    bool withLog = true;
    bool withKey = true;

    // The worker.
    bool running = false;
    bool connected = false;
    bool openFailedHalfway = false;
    int openDevice = -1;
    int openPluggings = 0;
    bool inputSeen = false;
    bool readFailed = false;  // a read in a pause failed, to be told at the input stage
    bool hookKnown = false;   // a report was seen since this worker started
    uint8_t keyDown = 0;      // the key the host last heard go down and not up
    uint8_t prevButtons = 0;
    uint8_t prevHook = 0;
    uint32_t tickCount = 0;
    uint64_t now = 0;

    std::vector<Device> devices;
    std::vector<ModelEvent> events;
};
