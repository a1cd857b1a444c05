// vk71-bench: the plug-in's costs, one measurement per run, its figures as JSON on
// standard output. tools/bench.sh runs them all and merges them with "report".
//
//   latency [--presses N] [--ring] [--seed S]     key press to lpKey, virtual handset
//   burst [--ring]                                fast dialling and a flood, virtual handset
//   disconnect [--calls N] [--seed S]             Disconnect with the handset open
//   load [--library PATH]                         load to the first open attempt
//   absent [--library PATH] [--attempts N] [--wineserver PID]
//   idle [--seconds S] [--wineserver PID]         CPU time, handset open and idle
//   baseline [--seconds S] [--wineserver PID]     CPU time of this program alone
//   cpu [--settle S] [--baseline S] [--attempts N] [--idle S] [--library PATH]
//       [--wineserver PID]                        baseline, absent and idle in turn
//   alloc                                         allocations per tick and per call
//   report --out FILE [--markdown FILE] NAME=FILE...  merges parts, prints the table
//
// Under Wine, --linux-pid PID names this program's own Linux process, whose threads'
// CPU time and context switches are then read from /proc; --wineserver PID adds the
// Wine server's CPU time.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "bench/Measure.h"
#include "bench/Platform.h"
#include "bench/Report.h"

namespace {

struct Arguments {
    std::string command;
    std::map<std::string, std::string> options;  // --name value, or --flag with ""
    std::map<std::string, std::string> parts;    // NAME=FILE

    long Number(const std::string& name, long fallback) const {
        const auto found = options.find(name);
        return found == options.end() ? fallback : std::strtol(found->second.c_str(), nullptr, 0);
    }
    std::string Text(const std::string& name, const std::string& fallback) const {
        const auto found = options.find(name);
        return found == options.end() ? fallback : found->second;
    }
    bool Flag(const std::string& name) const { return options.count(name) > 0; }
};

Arguments Parse(int argc, char** argv) {
    Arguments arguments;
    if (argc > 1) {
        arguments.command = argv[1];
    }
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.compare(0, 2, "--") == 0) {
            const bool valued = i + 1 < argc && std::string(argv[i + 1]).compare(0, 2, "--") != 0 &&
                                word != "--ring";
            arguments.options[word.substr(2)] = valued ? argv[++i] : "";
        } else if (word.find('=') != std::string::npos) {
            arguments.parts[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
        }
    }
    return arguments;
}

std::string Write(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["precision"] = 6;
    return Json::writeString(builder, value);
}

bool ReadJson(const std::string& path, Json::Value& value, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    Json::CharReaderBuilder builder;
    return Json::parseFromStream(builder, in, &value, &error);
}

int Report(const Arguments& arguments) {
    Json::Value results(Json::objectValue);
    for (const auto& part : arguments.parts) {
        Json::Value value;
        std::string error;
        if (!ReadJson(part.second, value, error)) {
            value = Json::Value(Json::objectValue);
            value["error"] = error;
        }
        results[part.first] = value;
    }
    PrintTable(results);
    const std::string out = arguments.Text("out", "");
    if (!out.empty()) {
        std::ofstream(out, std::ios::binary) << Write(results) << "\n";
    }
    const std::string markdown = arguments.Text("markdown", "");
    if (!markdown.empty()) {
        std::ofstream(markdown, std::ios::binary) << MarkdownTable(results);
    }
    return 0;
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: vk71-bench latency|burst|disconnect|load|absent|idle|baseline|cpu|alloc [options]\n"
        "       vk71-bench report --out FILE [--markdown FILE] NAME=FILE...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const Arguments arguments = Parse(argc, argv);
    const std::string library = arguments.Text("library", ProgramDirectory() + PluginFileName());
    const long wineserver = arguments.Number("wineserver", 0);
    SetLinuxProcessId(arguments.Number("linux-pid", 0));
    const unsigned seed = static_cast<unsigned>(arguments.Number("seed", 71));
    Json::Value result;
    if (arguments.command == "latency") {
        result = MeasureKeyLatency(static_cast<int>(arguments.Number("presses", 500)),
                                   arguments.Flag("ring"), seed);
    } else if (arguments.command == "burst") {
        result = MeasureBurst(arguments.Flag("ring"));
    } else if (arguments.command == "disconnect") {
        result = MeasureDisconnect(static_cast<int>(arguments.Number("calls", 100)), seed);
    } else if (arguments.command == "load") {
        result = MeasureAbsent(library, 0, 0);
    } else if (arguments.command == "absent") {
        result =
            MeasureAbsent(library, static_cast<int>(arguments.Number("attempts", 5)), wineserver);
    } else if (arguments.command == "idle") {
        result = MeasureIdle(static_cast<int>(arguments.Number("seconds", 20)), wineserver);
    } else if (arguments.command == "baseline") {
        result = MeasureBaseline(static_cast<int>(arguments.Number("seconds", 10)), wineserver);
    } else if (arguments.command == "cpu") {
        result = MeasureCpu(library, static_cast<int>(arguments.Number("settle", 0)),
                            static_cast<int>(arguments.Number("baseline", 20)),
                            static_cast<int>(arguments.Number("attempts", 5)),
                            static_cast<int>(arguments.Number("idle", 20)), wineserver);
    } else if (arguments.command == "alloc") {
#if defined(_WIN32)
        const bool messageBoxes = false;  // they would wait for a user to close them
#else
        const bool messageBoxes = true;
#endif
        result = MeasureAllocations(messageBoxes);
    } else if (arguments.command == "report") {
        return Report(arguments);
    } else {
        return Usage();
    }
    std::cout << Write(result) << std::endl;
    if (result.isMember("error")) {
        std::fprintf(stderr, "vk71-bench %s: %s\n", arguments.command.c_str(),
                     result["error"].asString().c_str());
        return 1;
    }
    return 0;
}
