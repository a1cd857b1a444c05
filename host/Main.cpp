// vk71-host: the stand-in host. Interactive by default; --script for scripted mode.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#include "LiveView.h"
#include "LiveViewKeys.h"
#include "Script.h"
#include "SelfTest.h"
#include "sim/KeyWords.h"

namespace {

// Fits 80 by 24 with the key table: a wrong flag's line stays on the screen above it.
const char kUsage[] =
    "usage: vk71-host [OPTIONS]               the live view, on the virtual handset\n"
    "       vk71-host --script FILE|- [OPTIONS]  commands in, events out\n"
    "       vk71-host --self-test [--plugin PATH]  a person checks a handset\n"
    "  --tour          the live view plays a short call by itself\n"
    "  --record FILE   the live view writes the session to FILE as a script that\n"
    "                  --script replays; --force overwrites a FILE that exists\n"
    "  --virtual-time  (--script) worker ticks run only on the script's 'ticks N'\n"
    "  --hex           (--script) each report the handset receives in hex as well\n"
    "  --real-hid      the platform's HID access instead of the virtual handset\n"
    "  --plugin PATH   drive the plug-in library at PATH through its entry points; it\n"
    "                  uses the system's HID access and clock: no virtual handset\n"
    "  --handset KIND  virtual (the default); wine-driver (Windows build, Wine): the\n"
    "                  virtual VK-71 driver, put in the prefix, removed on exit; usb:\n"
    "                  the USB gadget vk71-gadget serve plays here (tools/vm/)\n"
    "  --self-test     on the system's HID access; # is yes, * no; exit 0 all good\n"
    "  --version       the version, which the plug-in built with it shares\n";

// The --handset kinds, for the usage line and for the refusal of any other.
const char kHandsetKinds[] = "virtual, wine-driver or usb";

// Kept apart from kUsage because PrintUsage puts the key table, whose lines are made at run time,
// between the two.
const char kUsageEnd[] =
    "Live view: h hook, i call, a answer, e hang up, r registration, u USB cable,\n"
    "w writes held, ? help, q quit. Commands and events: docs/HOST.md, Scripted mode.\n";

// Writes the help to standard output, since it was asked for, while Refuse writes to standard
// error.
void PrintUsage() {
    std::fputs(kUsage, stdout);
    std::fputs("Keys (key 5, input # lifted) as NAME=RAW/HOST [the live view's key]:\n", stdout);
    // Gives KeyTableLines the live view's key for a host key, as its character in brackets, or an
    // empty string where kKeyboard has nothing but a digit, * or # for it. Such an entry is passed
    // over and the search goes on, so a letter listed further down for the same host key is still
    // found.
    const auto keyboardKey = [](handset::HostKeyCode hostKey) {
        for (const KeyboardKey& key : kKeyboard) {
            if (key.hostKey == hostKey && !(key.ch >= '0' && key.ch <= '9') && key.ch != '*' &&
                key.ch != '#') {
                return std::string("[") + static_cast<char>(key.ch) + "]";
            }
        }
        return std::string();
    };
    for (const std::string& line : KeyTableLines(80, "  ", keyboardKey)) {
        std::printf("%s\n", line.c_str());
    }
    std::fputs(kUsageEnd, stdout);
}

// A command line the host will not run: one line that says why, and where the options
// are, so that the line stays in sight.
int Refuse(const std::string& why) {
    std::fprintf(stderr, "vk71-host: %s (see --help)\n", why.c_str());
    // main returns this as the exit code. A script file that cannot be opened and a bad script
    // line also end in 2, which tells them from a handset failure, where RunScript returns 1.
    return 2;
}

}  // namespace

// Reads the whole command line before checking which options go together, so their order does not
// matter to those checks. --help and --version act as soon as they are reached: `--help --bad`
// prints the help and returns 0, while `--bad --help` is refused with 2.
int main(int argc, char** argv) {
    ScriptOptions options;
    // Null means that no script was asked for, which leads to the live view unless --self-test is
    // given. Otherwise it points into argv, so no copy is needed.
    const char* script = nullptr;
    LiveViewOptions view;
    bool selfTest = false;
    // Records that --handset was typed, because the kind alone cannot tell `--handset virtual`
    // from the default, and --self-test refuses the option whatever its kind.
    bool handsetNamed = false;
    bool realHidNamed = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The options that take a value, and what the value is.
        const struct {
            const char* name;
            std::string value;
        } valued[] = {{"--script", "a FILE (- for standard input)"},
                      {"--plugin", "the PATH of a plug-in library"},
                      {"--record", "the FILE to write the session to"},
                      {"--handset", std::string("a KIND: ") + kHandsetKinds}};
        // Checked ahead of the branches below, so that their argv[++i] has a value to read. An
        // empty value is refused too, because the later checks take an empty path to mean that the
        // option was not given. A new option with a value needs a row in the table above.
        for (const auto& v : valued) {
            if (arg == v.name && (i + 1 >= argc || argv[i + 1][0] == '\0')) {
                return Refuse(arg + " needs " + v.value);
            }
        }
        if (arg == "--script") {
            if (script != nullptr) {
                return Refuse("--script given twice: one script a run");
            }
            script = argv[++i];
        } else if (arg == "--virtual-time") {
            options.host.virtualTime = true;
        } else if (arg == "--hex") {
            options.hex = true;
        } else if (arg == "--plugin") {
            if (!options.host.pluginPath.empty()) {
                return Refuse("--plugin given twice: one plug-in library a run");
            }
            options.host.pluginPath = argv[++i];
        } else if (arg == "--real-hid") {
            options.host.realHid = true;
            realHidNamed = true;
        } else if (arg == "--record") {
            if (!view.recordPath.empty()) {
                return Refuse("--record given twice: one recording a run");
            }
            view.recordPath = argv[++i];
        } else if (arg == "--force") {
            view.force = true;
        } else if (arg == "--tour") {
            view.tour = true;
        } else if (arg == "--self-test") {
            selfTest = true;
        } else if (arg == "--handset") {
            // A later --handset replaces an earlier one, unlike --script, --plugin and --record,
            // which are refused when repeated.
            const std::string kind = argv[++i];
            handsetNamed = true;
            if (kind == "virtual") {
                options.host.handset = HandsetKind::Virtual;
            } else if (kind == "wine-driver") {
                options.host.handset = HandsetKind::WineDriver;
            } else if (kind == "usb") {
                options.host.handset = HandsetKind::Usb;
            } else {
                return Refuse(std::string("--handset takes ") + kHandsetKinds + ", not '" + kind +
                              "'");
            }
        } else if (arg == "--help" || arg == "-h") {
            PrintUsage();
            return 0;
        } else if (arg == "--version") {
            std::printf("vk71-host %s\n", VK71_VERSION);
            return 0;
        } else {
            return Refuse("unknown argument '" + arg + "'");
        }
    }
    if (realHidNamed && !options.host.pluginPath.empty()) {
        return Refuse(
            "--real-hid goes without --plugin: a plug-in library always uses the system's "
            "HID access");
    }
    if (view.force && view.recordPath.empty()) {
        return Refuse("--force goes with --record FILE");
    }
    // Stepping the ticks needs the host's own clock in the worker, and a library loaded by path
    // runs on the system's clock.
    if (!options.host.pluginPath.empty() && options.host.virtualTime) {
        return Refuse("--virtual-time needs the linked-in plug-in, not --plugin");
    }
    // The virtual driver's VK-71 and the USB gadget both run in real time.
    const bool realTimeHandset =
        options.host.handset == HandsetKind::WineDriver || options.host.handset == HandsetKind::Usb;
    if (realTimeHandset && options.host.virtualTime) {
        return Refuse(
            "--virtual-time needs the virtual handset, not the virtual driver or the USB "
            "gadget, which run in real time");
    }
    // Decided before the two other modes, and their options are refused rather than dropped.
    // --force needs no test here: it got past the check above only with a recording path, which is
    // itself refused.
    if (selfTest) {
        if (script != nullptr || view.tour || !view.recordPath.empty() || options.hex ||
            options.host.virtualTime || handsetNamed) {
            return Refuse(
                "--self-test goes with --plugin PATH only; it uses the system's HID access "
                "(under Wine, install the virtual driver with vk71-winedriver.exe first)");
        }
        return RunSelfTest(options.host);
    }
    if (script == nullptr) {
        if (options.host.virtualTime || options.hex) {
            return Refuse("--virtual-time and --hex go with --script");
        }
        return RunLiveView(options.host, view);
    }
    if (view.tour || !view.recordPath.empty()) {
        return Refuse("--tour and --record go with the live view, not --script");
    }
    // script is a char pointer, so == would compare addresses instead of the text.
    if (std::strcmp(script, "-") == 0) {
        return RunScript(std::cin, options);
    }
    std::ifstream file(script);
    // The stream tells only that the opening failed, and the reason is taken from errno, so no
    // call that might change errno may come between the opening and this message.
    if (!file) {
        std::fprintf(stderr, "vk71-host: cannot read the script '%s': %s\n", script,
                     std::generic_category().message(errno).c_str());
        return 2;
    }
    // The file has to stay open until RunScript returns, since lines are read one at a time while
    // the script runs.
    return RunScript(file, options);
}
