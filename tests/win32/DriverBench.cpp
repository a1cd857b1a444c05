// Key-to-lpKey latency of the shipped DLL through the virtual VK-71 minidriver: the
// time from queueing a key press at the driver to the plug-in's call of lpKey, at random
// moments of the worker's tick, first with nothing else to do and then with a ring
// report in every tick. A benchmark, not a test: it prints figures and checks none.
//
//   driver_bench.exe [PRESSES]      (tools/bench-driver.sh builds and runs it)
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LoadedPlugin.h"
#include "WineHidDriver.h"

namespace {

bool Input(WineHidDriver& driver, uint8_t key) {
    uint8_t payload[16] = {};
    payload[1] = key;
    return driver.QueueInput(VirtualDevice::Handset, payload);
}

struct Figures {
    double median;
    double p99;
    double worst;
};

Figures Summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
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
        ring.reset(new RingEveryTick(plugin));
    }
    for (int i = 0; i < presses; ++i) {
        Sleep(pause(random));
        const size_t seen = plugin.Keys().size();
        const int64_t queued = LoadedPlugin::Now();
        if (!Input(driver, 0x02) || !plugin.WaitForKeys(seen + 1, 5000)) {
            return false;
        }
        samples.push_back(LoadedPlugin::Milliseconds(plugin.Keys()[seen].ticks - queued));
        if (!Input(driver, 0x00) || !plugin.WaitForKeys(seen + 2, 5000)) {
            return false;
        }
    }
    return true;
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

int main(int argc, char** argv) {
    // driver_bench [PRESSES] prints a table; driver_bench --json [PRESSES] prints one JSON
    // line for each case, idle ticks first.
    const bool json = argc > 1 && std::string(argv[1]) == "--json";
    const int first = json ? 2 : 1;
    const int presses = argc > first ? std::atoi(argv[first]) : 300;
    WineHidDriver driver;
    if (!driver.Install() || !driver.Plug(VirtualDevice::OtherVendor) ||
        !driver.Plug(VirtualDevice::Handset)) {
        return Fail(driver.Error());
    }
    int status = 0;
    {
        LoadedPlugin plugin;
        if (!plugin.Loaded()) {
            driver.RemoveAll();
            return Fail("cannot load " + LoadedPlugin::BuiltDll());
        }
        plugin.SetCallbacks();
        plugin.Connect();
        std::vector<double> idle, ringing;
        if (!plugin.WaitForLog("VK-71 connected", 5000) || !Input(driver, 0x00)) {
            status = Fail("the handset was not opened");
        } else if (!Measure(driver, plugin, presses, false, idle) ||
                   !Measure(driver, plugin, presses, true, ringing)) {
            status = Fail("a key event did not reach lpKey");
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
            }
        }
        plugin.Disconnect();
    }
    if (!driver.RemoveAll()) {
        return Fail(driver.Error());
    }
    return status;
}
