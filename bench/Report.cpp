/*
 * Turns the merged JSON of a bench run into rows of finished text, then prints them as an aligned
 * table or returns them as markdown. Both outputs take their rows from one function, so they show
 * the same figures in the same order. Figures are found by dotted path, and a path that leads
 * nowhere gives a null value, which the formatting helpers turn into the part's error or "n/a". A
 * part that failed therefore spoils its own cells and leaves the rest of the table readable. The
 * document is only read, and no state is kept between calls.
 */
#include "bench/Report.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

namespace {

// The member at a dotted path, such as "native_latency.press_ms.median"; null when any
// step is missing.
const Json::Value& At(const Json::Value& root, const std::string& path) {
    // The function returns a reference, so the null for a missing path has to outlive the call;
    // all misses share this one.
    static const Json::Value none;
    const Json::Value* value = &root;
    // The dot separates steps, so a key that itself holds a dot cannot be reached. Blanks and
    // parentheses in a key are fine. An empty path has no steps and gives the root itself.
    std::istringstream steps(path);
    std::string step;
    while (std::getline(steps, step, '.')) {
        // The object test must come first: jsoncpp does not accept isMember on an array, a number
        // or a string. It also ends the walk when a path goes on below a plain figure.
        if (!value->isObject() || !value->isMember(step)) {
            return none;
        }
        // A pointer, since a reference could not be moved on to the next level. Through a const
        // value, operator[] looks the member up without inserting it.
        value = &(*value)[step];
    }
    return *value;
}

// Fixed-point text, rounded to the given number of decimals: 12.34 with 1 gives "12.3", and 8 with
// 0 gives "8". The precision reaches printf through the asterisk.
std::string Number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

// A figure of a part, or why there is none: the part's error, or "n/a".
std::string Figure(const Json::Value& root, const std::string& path, int decimals,
                   const std::string& unit = "") {
    const Json::Value& value = At(root, path);
    if (value.isNumeric()) {
        return Number(value.asDouble(), decimals) + unit;
    }
    // The error is sought directly under the first step of the path, however deep the figure lies:
    // for "native_cpu.idle.cpu_s_per_hour" that is "native_cpu.error". A path without a dot is
    // taken whole, as find then returns npos.
    const Json::Value& error = At(root, path.substr(0, path.find('.')) + ".error");
    return error.isString() ? "failed: " + error.asString() : "n/a";
}

// Median, 99th percentile and maximum of a summary object, in milliseconds, as in "12.0 / 30.5 /
// 41.2 ms". The median stands for the whole summary: once it is a number, p99 and max are expected
// beside it.
std::string Spread(const Json::Value& root, const std::string& path) {
    const Json::Value& summary = At(root, path);
    if (!At(summary, "median").isNumeric()) {
        // The median is known to be no number here, so Figure cannot return one; it is called for
        // its fallback, the part's error or "n/a".
        return Figure(root, path + ".median", 1);
    }
    return Number(At(summary, "median").asDouble(), 1) + " / " +
           Number(At(summary, "p99").asDouble(), 1) + " / " +
           Number(At(summary, "max").asDouble(), 1) + " ms";
}

// Median and maximum of one figure over the runs of a part that is an array of runs.
std::string OverRuns(const Json::Value& root, const std::string& part, const std::string& key) {
    const Json::Value& runs = At(root, part);
    std::vector<double> values;
    if (runs.isArray()) {
        // A run that has the figure counts even if it also carries an error. A run with an error
        // and no figure makes the whole cell a failure, whatever the other runs gave, and a run
        // with neither is passed over.
        for (const Json::Value& run : runs) {
            if (run.isMember(key) && run[key].isNumeric()) {
                values.push_back(run[key].asDouble());
            } else if (run.isMember("error")) {
                return "failed: " + run["error"].asString();
            }
        }
    }
    // Reached with nothing collected when the part is missing, is no array or has no runs with
    // this figure. The median and back() below need at least one value.
    if (values.empty()) {
        return "n/a";
    }
    // Sorting serves both figures: the median is read from the middle and the maximum from the
    // end.
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An odd count has a middle value, index 2 of five; an even count takes the mean of the two
    // around the middle. Runs of 10, 20, 30 and 40 give 25, and the cell reads "25.0 / 40.0 ms".
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return Number(median, 1) + " / " + Number(values.back(), 1) + " ms";
}

// The process's CPU time per hour; under Wine also what the plug-in added to the Wine
// server's, over what the server spends by itself in the baseline.
std::string CpuPerHour(const Json::Value& root, const std::string& part,
                       const std::string& baseline) {
    // The process's own figure comes first, or the reason it is missing; the server's share is
    // appended to either. A part without a wineserver figure gets nothing added.
    std::string text = Figure(root, part + ".cpu_s_per_hour", 2, " s");
    const Json::Value& server = At(root, part + ".wineserver_cpu_s_per_hour");
    const Json::Value& idle = At(root, baseline + ".wineserver_cpu_s_per_hour");
    // The baseline's own row passes the same path twice. Its difference would always be zero, so
    // it falls through to the branch that shows the server's full time.
    if (server.isNumeric() && idle.isNumeric() && part != baseline) {
        char added[64];
        // The plus flag prints a sign for gains and losses alike: 5.25 s against a baseline of
        // 5.00 s gives "+0.25 s". The sign is what tells a difference from the unsigned total in
        // the other branch.
        std::snprintf(added, sizeof(added), ", wineserver %+.2f s",
                      server.asDouble() - idle.asDouble());
        text += added;
    } else if (server.isNumeric()) {
        text += ", wineserver " + Number(server.asDouble(), 2) + " s";
    }
    return text;
}

// The built size is required and the stripped size optional, shown in brackets when there is one.
// Unlike Figure, this looks for no error and answers plain "n/a".
std::string Bytes(const Json::Value& root, const std::string& built, const std::string& stripped) {
    const Json::Value& a = At(root, built);
    const Json::Value& b = At(root, stripped);
    if (!a.isNumeric()) {
        return "n/a";
    }
    // Bytes to whole KiB: 1572864 / 1024 gives "1536 KiB".
    std::string text = Number(a.asDouble() / 1024, 0) + " KiB";
    if (b.isNumeric()) {
        text += " (" + Number(b.asDouble() / 1024, 0) + " KiB stripped)";
    }
    return text;
}

// The USB floods of a part: the events the host heard in each, and in how many the host
// ended with the key released.
std::string Floods(const Json::Value& root, const std::string& part) {
    const Json::Value& runs = At(root, part + ".floods");
    // With no list of floods, Figure finds no number at the path either and so gives the part's
    // error or "n/a".
    if (!runs.isArray() || runs.empty()) {
        return Figure(root, part + ".floods", 0);
    }
    std::string heard;
    int released = 0;
    for (const Json::Value& run : runs) {
        // One flood without an event count turns the whole cell into a failure, since a count of
        // releases over fewer floods would mislead. The object test guards the lookups by name
        // here and in the message.
        if (!run.isObject() || !run["events"].isNumeric()) {
            return "failed: " + (run.isObject() && run["error"].isString()
                                     ? run["error"].asString()
                                     : std::string("no figure"));
        }
        // The separator goes before each count but the first, so three floods read "2000 / 1998 /
        // 2000 heard, released in 3 of 3".
        heard += (heard.empty() ? "" : " / ") + Number(run["events"].asDouble(), 0);
        // The bench writes this as the number 0 or 1, not as a JSON boolean. A missing value is
        // null, which reads as 0 and counts as not released.
        released += run["ends_released"].asInt() == 1 ? 1 : 0;
    }
    return heard + " heard, released in " + std::to_string(released) + " of " +
           std::to_string(runs.size());
}

// One line of the table, its cells already formatted. A cell of "-" means that the measurement
// does not apply to that build, while "n/a" means that a figure was looked for and not found.
struct Row {
    std::string what;
    std::string native;
    std::string wine;
};

// Like Spread, for summaries that carry no 99th percentile, such as the disconnect times, which
// have too few samples for one to mean much.
std::string MedianMax(const Json::Value& root, const std::string& path) {
    const Json::Value& summary = At(root, path);
    if (!At(summary, "median").isNumeric()) {
        return Figure(root, path + ".median", 1);
    }
    return Number(At(summary, "median").asDouble(), 1) + " / " +
           Number(At(summary, "max").asDouble(), 1) + " ms";
}

// The call's name is used unchanged as the last step of the path, so it must match the JSON key to
// the letter and contain no dot.
std::string PerHostCall(const Json::Value& root, const std::string& part, const std::string& call) {
    return Figure(root, part + ".host_calls." + call, 1);
}

// Joins two finished cells. Each was resolved by itself, so one half can be a figure and the other
// "n/a".
std::string Pair(const std::string& a, const std::string& b) {
    return a + " / " + b;
}

}  // namespace

namespace {

// Builds the table's content, in the order in which both outputs show it. A new measurement is
// added here alone; column widths and markdown follow from the rows.
std::vector<Row> Rows(const Json::Value& r) {
    // The Wine HID driver's figures come from a part of their own when it is built.
    const bool driver = At(r, "driver_latency.press_ms").isObject();
    // Shared by the rows that depend on the driver, so that they give the same reason instead of a
    // bare "n/a".
    const std::string noDriver = "n/a (no Wine HID driver in this build)";
    // Paths of the native parts fill the Linux column; those of the wine, win32 and driver parts
    // fill the Wine column. Two leading blanks in a label make the row a detail of the one above,
    // so such rows must stay directly below it.
    std::vector<Row> rows = {
        {"Key press to lpKey, virtual handset (median / p99 / max)",
         Spread(r, "native_latency.press_ms"), "-"},
        {"  with a ring report in every tick", Spread(r, "native_latency_ring.press_ms"), "-"},
        {"  key release to lpKey", Spread(r, "native_latency.release_ms"), "-"},
        {"Key press to lpKey, Wine virtual HID driver", "-",
         driver ? Spread(r, "driver_latency.press_ms") : noDriver},
        {"  with a ring report in every tick", "-",
         driver ? Spread(r, "driver_latency_ring.press_ms") : noDriver},
        {"Burst of 20 presses and releases at 10 keys/s, report to lpKey",
         Spread(r, "native_burst.event_ms"), "-"},
        {"  with a ring report in every tick", Spread(r, "native_burst_ring.event_ms"), "-"},
        {"  then a flood of 1,000 reports in 1 s: events heard, host ends released",
         Figure(r, "native_burst.flood_events", 0) + ", " +
             (At(r, "native_burst.flood_ends_released").asInt() == 1 ? "yes" : "no"),
         "-"},
        {"Disconnect, handset open (median / max)", MedianMax(r, "native_disconnect.ms"), "-"},
        {"Disconnect, Wine virtual HID driver, handset open", "-",
         driver ? MedianMax(r, "driver_disconnect.ms") : noDriver},
        {"  the handset holding a write", "-",
         driver ? MedianMax(r, "driver_disconnect_held.ms") : noDriver},
        {"  the handset taking each write after 900 ms", "-",
         driver ? MedianMax(r, "driver_disconnect_slow.ms") : noDriver},
        // Both builds on the USB gadget in a virtual machine, through the kernel's HID
        // drivers (and Wine's HID bus): everything runs under qemu's TCG emulation.
        {"Key press to lpKey, USB handset, measured under emulation",
         Spread(r, "usb_native_latency.press_ms"), Spread(r, "usb_win32_latency.press_ms")},
        {"  to the report's arrival at the kernel's hidraw node",
         Spread(r, "usb_native_latency.hidraw_ms"), Spread(r, "usb_win32_latency.hidraw_ms")},
        {"  from there to lpKey (hidapi; Wine's HID stack and the DLL)",
         Spread(r, "usb_native_latency.plugin_ms"), Spread(r, "usb_win32_latency.plugin_ms")},
        {"  a flood of 2,000 reports at 1,000/s (three runs): events, host ends released",
         Floods(r, "usb_native_latency"), Floods(r, "usb_win32_latency")},
        {"Disconnect, USB handset holding a write, measured under emulation",
         MedianMax(r, "usb_native_disconnect_held.ms"),
         MedianMax(r, "usb_win32_disconnect_held.ms")},
        {"Load to \"Running VK-71 comm thread\" (median / max of 5)",
         OverRuns(r, "native_load", "running_line_ms"),
         OverRuns(r, "wine_load", "running_line_ms")},
        {"  to the first \"Error opening VK-71\" line",
         OverRuns(r, "native_load", "first_attempt_line_ms"),
         OverRuns(r, "wine_load", "first_attempt_line_ms")},
        {"  the load itself (dlopen, LoadLibrary)", OverRuns(r, "native_load", "load_ms"),
         OverRuns(r, "wine_load", "load_ms")},
        {"CPU per hour, handset absent (shipped library)",
         CpuPerHour(r, "native_cpu.absent", "native_cpu.baseline"),
         CpuPerHour(r, "wine_cpu.absent", "wine_cpu.baseline")},
        {"CPU per hour, handset open and idle (virtual handset, linked)",
         CpuPerHour(r, "native_cpu.idle", "native_cpu.baseline"),
         CpuPerHour(r, "wine_cpu.idle", "wine_cpu.baseline")},
        {"CPU per hour, the bench program doing nothing",
         CpuPerHour(r, "native_cpu.baseline", "native_cpu.baseline"),
         CpuPerHour(r, "wine_cpu.baseline", "wine_cpu.baseline")},
        {"Context switches per second, handset absent",
         Figure(r, "native_cpu.absent.context_switches_per_s", 1),
         Figure(r, "wine_cpu.absent.context_switches_per_s", 1)},
        {"Context switches per second, open and idle",
         Figure(r, "native_cpu.idle.context_switches_per_s", 1),
         Figure(r, "wine_cpu.idle.context_switches_per_s", 1)},
        {"Worker wake-ups per second, open and idle, virtual handset (no read ends at a wake)",
         Figure(r, "native_cpu.idle.clock_wakeups_per_s", 1),
         Figure(r, "wine_cpu.idle.clock_wakeups_per_s", 1)},
        {"Worker wake-ups per second, Wine virtual HID driver: absent / open and idle", "-",
         driver ? Pair(Figure(r, "driver_wakeups.absent_wakeups_per_s", 2),
                       Figure(r, "driver_wakeups.idle_wakeups_per_s", 2))
                : noDriver},
        {"Allocations per tick: open idle / open busy",
         Pair(Figure(r, "native_alloc.worker_ticks.open_idle", 2),
              Figure(r, "native_alloc.worker_ticks.open_busy", 2)),
         Pair(Figure(r, "wine_alloc.worker_ticks.open_idle", 2),
              Figure(r, "wine_alloc.worker_ticks.open_busy", 2))},
        {"Allocations per tick, real time, open idle (all threads)",
         Figure(r, "native_cpu.idle.allocations_per_tick_all_threads", 2),
         Figure(r, "wine_cpu.idle.allocations_per_tick_all_threads", 2)},
        {"Allocations per open attempt, absent: virtual / system HID",
         Pair(Figure(r, "native_alloc.worker_ticks.absent_virtual_handset.per_open_attempt", 1),
              Figure(r, "native_alloc.worker_ticks.absent_system_hid.per_open_attempt", 1)),
         Pair(Figure(r, "wine_alloc.worker_ticks.absent_virtual_handset.per_open_attempt", 1),
              Figure(r, "wine_alloc.worker_ticks.absent_system_hid.per_open_attempt", 1))},
        {"  per tick while absent (system HID)",
         Figure(r, "native_alloc.worker_ticks.absent_system_hid.per_tick", 2),
         Figure(r, "wine_alloc.worker_ticks.absent_system_hid.per_tick", 2)},
    };
    // Each name serves as the row's label and as the JSON key below host_calls, so rewording one
    // here without changing the key loses its figures.
    for (const char* call :
         {"SetCallbacks", "Connect", "Disconnect", "SetRegistrationState",
          "SetCallState (26-character number)", "SetCallState (null text)", "Ring",
          "GetPhoneCapabilities", "GetPhoneInterfaceDescription", "GetPhoneSettings",
          "SavePhoneSettings", "ShowSettings", "SomeFunction"}) {
        rows.push_back({std::string("Allocations per call: ") + call,
                        PerHostCall(r, "native_alloc", call), PerHostCall(r, "wine_alloc", call)});
    }
    rows.push_back({"Size of the library as built",
                    Bytes(r, "sizes.so_bytes", "sizes.so_stripped_bytes"),
                    Bytes(r, "sizes.dll_bytes", "sizes.dll_stripped_bytes")});

    return rows;
}

// Describes the machine for the heading of both outputs. When the machine object is missing, At
// returns null for it and for everything below it, so the CPU count becomes "?" and the names
// become empty text.
std::string Machine(const Json::Value& r) {
    const Json::Value& machine = At(r, "machine");
    const std::string cpus =
        At(machine, "nproc").isNumeric() ? Number(At(machine, "nproc").asDouble(), 0) : "?";
    return cpus + " CPUs (" + At(machine, "cpu").asString() + "), " +
           At(machine, "wine").asString();
}

// A Row like the others, so that PrintTable can lay out the headings with the same code as the
// figures.
const Row kHeader{"", "Linux build", "Windows build under Wine"};

}  // namespace

// Goes over the rows twice, first to find the column widths and then to print, which is why they
// are kept in a vector.
void PrintTable(const Json::Value& r) {
    const std::vector<Row> rows = Rows(r);
    // Starting from the header keeps a column at least as wide as its heading.
    size_t whatWidth = kHeader.what.size();
    size_t nativeWidth = kHeader.native.size();
    for (const Row& row : rows) {
        whatWidth = std::max(whatWidth, row.what.size());
        nativeWidth = std::max(nativeWidth, row.native.size());
    }
    const auto print = [&](const Row& row) {
        // The asterisk takes its width as an int, hence the casts from size_t, and the minus sign
        // pads on the right. The last column needs no width, as nothing follows it.
        std::printf("%-*s  %-*s  %s\n", static_cast<int>(whatWidth), row.what.c_str(),
                    static_cast<int>(nativeWidth), row.native.c_str(), row.wine.c_str());
    };
    std::printf("VK-71 plug-in costs on %s\n\n", Machine(r).c_str());
    print(kHeader);
    for (const Row& row : rows) {
        print(row);
    }
}

// Returns the whole text, ending in a newline, and writes nothing itself. The blank line after the
// introduction ends that paragraph, so that markdown sees the table as a block of its own.
std::string MarkdownTable(const Json::Value& r) {
    const Json::Value& machine = At(r, "machine");
    std::string table = "Measured from commit " + At(machine, "commit").asString() + " on " +
                        At(machine, "date").asString() + ", " + Machine(r) + ", Linux " +
                        At(machine, "kernel").asString() + ":\n\n";
    table += "| What | Linux build | Windows build under Wine |\n|---|---|---|\n";
    for (const Row& row : Rows(r)) {
        // A row's leading blanks mark it as a detail of the row above; markdown drops them.
        const size_t first = row.what.find_first_not_of(' ');
        // "  key release to lpKey" has its first non-blank at 2 and becomes "... key release to
        // lpKey". A label must hold at least one non-blank character, or substr would be given
        // npos and throw.
        const std::string what = first == 0 ? row.what : "... " + row.what.substr(first);
        table += "| " + what + " | " + row.native + " | " + row.wine + " |\n";
    }
    return table;
}
