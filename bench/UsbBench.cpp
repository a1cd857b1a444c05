// vk71-usb-bench: the shipped library, loaded by path, on the VK-71 USB gadget in the USB
// tests' virtual machine (tools/vm/usb-bench.sh runs it there), through the system's own
// HID stack. A benchmark, not a test: it prints two lines of JSON for tools/bench.sh,
//   {"press_ms": {...}, "hidraw_ms": {...}, "plugin_ms": {...}}
//                        from the gadget's command for a key press to the plug-in's call
//                        of lpKey, median, 99th percentile and maximum; from the command
//                        to the report's arrival at the kernel's hidraw node, read
//                        straight beside the plug-in (the emulated USB path's share); and
//                        from that arrival to lpKey (the plug-in's share, through hidapi
//                        or, under Wine, through Wine's HID stack); and "floods": three
//                        times N reports at 1,000 a second, the events the host heard
//                        and whether it ended with the key released
//   {"ms": {...}}        Disconnect's time while the handset holds a write, median and
//                        maximum
// or {"error": "..."} for a case that failed. Everything runs under emulation (qemu's
// TCG), so the figures are slower than on hardware.
//
//   vk71-usb-bench LIBRARY [--presses N] [--flood N] [--disconnects N] [--port N]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GadgetLink.h"
#include "GadgetProtocol.h"
#include "bench/PluginLibrary.h"
#include "bench/RawHidNode.h"
#include "plugin/Phone.h"
#include "worker/HandsetProtocol.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kOpenWait(20);
constexpr std::chrono::seconds kKeyWait(5);
// A Disconnect that has not returned after this long has hung.
constexpr std::chrono::seconds kDisconnectWait(30);
constexpr int kFloods = 3;

struct Events {
    std::mutex lock;
    std::condition_variable changed;
    int connectedLines = 0;
    int keys = 0;
    int lastKey = -1;
    int lastState = -1;
    std::vector<Clock::time_point> rawArrivals;  // each input report at the hidraw node
};

Events events;

int PHONE_API OnLog(void*, const char* text) {
    std::fprintf(stderr, "log %s\n", text);  // for a case that fails
    std::lock_guard<std::mutex> guard(events.lock);
    // The line may end in a newline.
    if (std::strncmp(text, "VK-71 connected", 15) == 0) {
        ++events.connectedLines;
        events.changed.notify_all();
    }
    return 0;
}

int PHONE_API OnConnect(void*, uint32_t, uint32_t) {
    return 0;
}

int PHONE_API OnKey(void*, int key, int state) {
    std::lock_guard<std::mutex> guard(events.lock);
    ++events.keys;
    events.lastKey = key;
    events.lastState = state;
    events.changed.notify_all();
    return 0;
}

// Times each input report's arrival at the handset's hidraw node, from its own thread,
// which blocks in the read and is left to the process's end.
bool ListenToHidraw(std::string& error) {
    auto node = std::make_shared<RawHidNode>();
    if (!node->Open(handset::kVendorId, handset::kProductId, error)) {
        return false;
    }
    std::thread([node] {
        uint8_t report[64];
        while (node->Read(report, sizeof(report))) {
            const Clock::time_point at = Clock::now();
            std::lock_guard<std::mutex> guard(events.lock);
            events.rawArrivals.push_back(at);
            events.changed.notify_all();
        }
    }).detach();
    return true;
}

// The gadget's side: commands and their answers, its reports passed over.
class Gadget {
  public:
    bool Connect(int port, std::string& error) { return link.Connect(port, error); }
    bool Command(const std::string& line) { return link.Send(line) && Answered(); }
    // Commands sent without waiting for their answers, and the answers waited for later.
    bool Send(const std::string& lines) { return link.Send(lines); }
    bool Answered(int count) {
        for (int i = 0; i < count; ++i) {
            if (!Answered()) {
                return false;
            }
        }
        return true;
    }

  private:
    bool Answered() {
        std::string answer;
        while (link.Receive(answer)) {
            if (answer.compare(0, 7, "report ") != 0) {
                return answer.compare(0, 2, "ok") == 0;
            }
        }
        return false;
    }

    GadgetLink link;
};

struct Plugin {
    decltype(&::SetCallbacks) setCallbacks = nullptr;
    decltype(&::Connect) connect = nullptr;
    decltype(&::Disconnect) disconnect = nullptr;
    decltype(&::SetCallState) setCallState = nullptr;
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string Summary(std::vector<double> samples, bool p99) {
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    const double median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    char text[160];
    if (p99) {
        const size_t rank = std::max<size_t>((n * 99 + 99) / 100, 1) - 1;
        std::snprintf(text, sizeof(text),
                      "{\"count\": %zu, \"median\": %.3f, \"p99\": %.3f, \"max\": %.3f}", n, median,
                      samples[std::min(rank, n - 1)], samples.back());
    } else {
        std::snprintf(text, sizeof(text), "{\"count\": %zu, \"median\": %.3f, \"max\": %.3f}", n,
                      median, samples.back());
    }
    return text;
}

// Connects, and waits for the worker to open the handset.
bool ConnectAndOpen(const Plugin& plugin) {
    std::unique_lock<std::mutex> guard(events.lock);
    const int before = events.connectedLines;
    guard.unlock();
    plugin.connect();
    guard.lock();
    return events.changed.wait_for(guard, kOpenWait,
                                   [&] { return events.connectedLines > before; });
}

struct PressTimes {
    double toLpKey = -1;   // negative when lpKey never came
    double toHidraw = -1;  // negative when the hidraw node is not read, or missed it
};

// The times from the command of a press to lpKey and to the report's arrival at the
// hidraw node.
PressTimes Press(Gadget& gadget, uint8_t raw, int wantedKey, int wantedState) {
    PressTimes times;
    std::unique_lock<std::mutex> guard(events.lock);
    const int before = events.keys;
    const size_t arrivals = events.rawArrivals.size();
    guard.unlock();
    const Clock::time_point start = Clock::now();
    if (!gadget.Command("input " + std::to_string(raw) + " 0")) {
        return times;
    }
    guard.lock();
    const bool came = events.changed.wait_for(guard, kKeyWait, [&] {
        return events.keys > before && events.lastKey == wantedKey &&
               events.lastState == wantedState;
    });
    if (!came) {
        return times;
    }
    times.toLpKey = Ms(Clock::now() - start);
    // The node's reader may be a moment behind the plug-in's.
    if (events.changed.wait_for(guard, std::chrono::milliseconds(500),
                                [&] { return events.rawArrivals.size() > arrivals; })) {
        times.toHidraw = Ms(events.rawArrivals[arrivals] - start);
    }
    return times;
}

std::string MeasureKeys(Gadget& gadget, int presses, bool hidraw) {
    std::vector<double> samples;
    std::vector<double> toHidraw;
    std::vector<double> plugin;
    // The first report after an opening is only the reference.
    if (!gadget.Command("input 0 0")) {
        return "{\"error\": \"the gadget took no input report\"}";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < presses; ++i) {
        const PressTimes pressed = Press(gadget, 0x02, 3, 1);  // raw 0x02 is the key 3
        if (pressed.toLpKey < 0 || Press(gadget, 0, 3, 0).toLpKey < 0) {
            return "{\"error\": \"a key event did not reach lpKey\"}";
        }
        samples.push_back(pressed.toLpKey);
        if (pressed.toHidraw >= 0) {
            toHidraw.push_back(pressed.toHidraw);
            // Never below 0: the two threads' clocks are read a moment apart.
            plugin.push_back(std::max(0.0, pressed.toLpKey - pressed.toHidraw));
        }
        // Off the worker's 50 ms beat, so that the presses fall anywhere in a tick.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + (i * 37) % 50));
    }
    std::string json = "{\"press_ms\": " + Summary(samples, true);
    if (hidraw && toHidraw.size() == samples.size()) {
        json += ", \"hidraw_ms\": " + Summary(toHidraw, true) +
                ", \"plugin_ms\": " + Summary(plugin, true);
    }
    return json + "}";
}

// A flood: presses and releases of one key, each its own report, 1,000 a second (ten
// every 10 ms; the gadget sends each once the host has taken the one before), the last a
// release. The host must end with the key released, as the handset is, though the
// system's queues may drop some on the way.
std::string MeasureFlood(Gadget& gadget, int reports) {
    std::unique_lock<std::mutex> guard(events.lock);
    const int before = events.keys;
    const size_t arrivals = events.rawArrivals.size();
    guard.unlock();
    const Clock::time_point start = Clock::now();
    constexpr int kBatch = 10;
    for (int sent = 0; sent < reports;) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(sent));
        std::string batch;
        for (int i = 0; i < kBatch && sent < reports; ++i, ++sent) {
            batch += sent % 2 == 0 ? "input 2 0\n" : "input 0 0\n";  // raw 0x02 is the key 3
        }
        batch.pop_back();  // Send ends the last line
        if (!gadget.Send(batch)) {
            return "{\"error\": \"the gadget did not take the flood\"}";
        }
    }
    if (!gadget.Answered(reports)) {
        return "{\"error\": \"the gadget did not send the flood\"}";
    }
    const double sentMs = Ms(Clock::now() - start);
    guard.lock();
    // Once the events have stopped coming, the host's last one tells what it holds.
    int heard = events.keys;
    while (events.changed.wait_for(guard, std::chrono::milliseconds(1000),
                                   [&] { return events.keys != heard; })) {
        heard = events.keys;
    }
    const bool released = events.lastKey == 3 && events.lastState == 0;
    char text[240];
    std::snprintf(text, sizeof(text),
                  "{\"reports\": %d, \"sent_ms\": %.1f, \"events\": %d, \"ends_released\": %d, "
                  "\"at_hidraw\": %zu}",
                  reports, sentMs, heard - before, released ? 1 : 0,
                  events.rawArrivals.size() - arrivals);
    return text;
}

std::string MeasureHeldDisconnects(Gadget& gadget, const Plugin& plugin, int count) {
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !ConnectAndOpen(plugin)) {
            return "{\"error\": \"the handset did not open again\"}";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (!gadget.Command("hold")) {
            return "{\"error\": \"the gadget did not hold\"}";
        }
        // The device controller keeps a few reports; the write after them waits.
        for (int call = 0; call < 6; ++call) {
            plugin.setCallState(1, std::to_string(1000 + call * 111 + i).c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        const Clock::time_point start = Clock::now();
        std::thread watchdog;
        std::mutex doneLock;
        std::condition_variable doneChanged;
        bool done = false;
        watchdog = std::thread([&] {
            std::unique_lock<std::mutex> guard(doneLock);
            if (!doneChanged.wait_for(guard, kDisconnectWait, [&] { return done; })) {
                std::printf("{\"error\": \"Disconnect did not return within %d s\"}\n",
                            static_cast<int>(kDisconnectWait.count()));
                std::fflush(stdout);
                std::_Exit(1);
            }
        });
        plugin.disconnect();
        const double took = Ms(Clock::now() - start);
        {
            std::lock_guard<std::mutex> guard(doneLock);
            done = true;
        }
        doneChanged.notify_all();
        watchdog.join();
        samples.push_back(took);
        if (!gadget.Command("release")) {
            return "{\"error\": \"the gadget did not release\"}";
        }
    }
    return "{\"ms\": " + Summary(samples, false) + "}";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: vk71-usb-bench LIBRARY [--presses N] [--flood N] [--disconnects N] "
                     "[--port N]\n");
        return 2;
    }
    int presses = 200;
    int disconnects = 5;
    int floods = 2000;
    int port = gadget::kDefaultPort;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (arg == "--presses") {
            presses = value;
        } else if (arg == "--disconnects") {
            disconnects = value;
        } else if (arg == "--flood") {
            floods = value;
        } else if (arg == "--port") {
            port = value;
        }
    }
    const char* failed = "{\"error\": \"%s\"}\n{\"error\": \"%s\"}\n";
    PluginLibrary library;
    Plugin plugin;
    if (!library.Load(argv[1])) {
        std::printf(failed, library.Error().c_str(), library.Error().c_str());
        return 1;
    }
    plugin.setCallbacks =
        reinterpret_cast<decltype(plugin.setCallbacks)>(library.Find("SetCallbacks"));
    plugin.connect = reinterpret_cast<decltype(plugin.connect)>(library.Find("Connect"));
    plugin.disconnect = reinterpret_cast<decltype(plugin.disconnect)>(library.Find("Disconnect"));
    plugin.setCallState =
        reinterpret_cast<decltype(plugin.setCallState)>(library.Find("SetCallState"));
    if (plugin.setCallbacks == nullptr || plugin.connect == nullptr ||
        plugin.disconnect == nullptr || plugin.setCallState == nullptr) {
        std::printf(failed, "an entry point is missing", "an entry point is missing");
        return 1;
    }
    Gadget gadget;
    std::string error;
    if (!gadget.Connect(port, error)) {
        std::printf(failed, error.c_str(), error.c_str());
        return 1;
    }
    plugin.setCallbacks(&events, &OnLog, &OnConnect, &OnKey);  // a null cookie is refused
    if (!ConnectAndOpen(plugin)) {
        std::printf(failed, "the handset did not open", "the handset did not open");
        plugin.disconnect();
        return 1;
    }
    // Without the node the key figures are still measured, only not split.
    std::string hidrawError;
    const bool hidraw = ListenToHidraw(hidrawError);
    if (!hidraw) {
        std::fprintf(stderr, "the hidraw node is not read: %s\n", hidrawError.c_str());
    }
    std::string keys = MeasureKeys(gadget, presses, hidraw);
    if (keys.find("error") == std::string::npos) {
        keys.back() = ',';
        // Three floods, each its own line in the array: where one ends held, the others
        // tell whether it always does.
        keys += " \"floods\": [";
        for (int run = 0; run < kFloods; ++run) {
            keys += (run > 0 ? ", " : "") + MeasureFlood(gadget, floods);
        }
        keys += "]}";
    }
    std::printf("%s\n", keys.c_str());
    std::fflush(stdout);
    const std::string held = MeasureHeldDisconnects(gadget, plugin, disconnects);
    std::printf("%s\n", held.c_str());
    return keys.find("error") == std::string::npos && held.find("error") == std::string::npos ? 0
                                                                                              : 1;
}
