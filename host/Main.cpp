// vk71-host: the stand-in host. Interactive by default; --script for scripted mode.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "LiveView.h"
#include "Script.h"
#include "SelfTest.h"

namespace {

const char kUsage[] =
    "usage: vk71-host [--real-hid | --plugin PATH] [--handset KIND] [--tour] [--record FILE]\n"
    "       vk71-host --script FILE|- [--virtual-time] [--hex] [--real-hid | --plugin PATH]\n"
    "                 [--handset KIND]\n"
    "       vk71-host --self-test [--plugin PATH]\n"
    "  (no option)     live view of the plug-in on the virtual handset\n"
    "  --self-test     check a handset and its setup, with a person answering on the\n"
    "                  handset's keypad: found, LCD, ringer, keys, hook; ends with a verdict\n"
    "                  line and exit code 0 when all is good, 1 when not. It uses the\n"
    "                  system's HID access: the real handset, or under Wine the virtual\n"
    "                  driver's once vk71-winedriver.exe has installed it\n"
    "  --tour          the live view plays a short call by itself\n"
    "  --record FILE   write the live session to FILE as a script that --script replays\n"
    "  --script FILE   read commands from FILE (- for standard input), print events\n"
    "  --virtual-time  worker ticks run only on the script's 'ticks N'\n"
    "  --hex           print every report the handset receives in hex as well\n"
    "  --real-hid      the platform's HID access instead of the virtual handset\n"
    "  --plugin PATH   load the plug-in library at PATH and drive it through its exported\n"
    "                  entry points only, as the softphone does; it then uses the system's\n"
    "                  HID access and clock, so the virtual handset is not there (no\n"
    "                  handset commands), 'wait MS' works and 'ticks' does not, since\n"
    "                  --virtual-time needs the linked-in code\n"
    "  --handset KIND  the handset the host presses keys on and watches: virtual (the\n"
    "                  simulator's, the default) or, in the Windows build under Wine,\n"
    "                  wine-driver: installs the virtual VK-71 driver into the Wine prefix,\n"
    "                  plugs in another vendor's device and the VK-71 on the system's HID\n"
    "                  access, and removes them on exit; goes with --plugin PATH, or runs\n"
    "                  the linked-in code on the system's HID access; or usb: the VK-71 USB\n"
    "                  gadget that vk71-gadget serve plays on this machine (the USB tests'\n"
    "                  virtual machine, tools/vm/), on the system's HID access, likewise\n";

}  // namespace

int main(int argc, char** argv) {
    ScriptOptions options;
    const char* script = nullptr;
    LiveViewOptions view;
    bool selfTest = false;
    bool handsetNamed = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--script" && i + 1 < argc) {
            script = argv[++i];
        } else if (arg == "--virtual-time") {
            options.host.virtualTime = true;
        } else if (arg == "--hex") {
            options.hex = true;
        } else if (arg == "--plugin" && i + 1 < argc) {
            options.host.pluginPath = argv[++i];
        } else if (arg == "--real-hid") {
            options.host.realHid = true;
        } else if (arg == "--record" && i + 1 < argc) {
            view.recordPath = argv[++i];
        } else if (arg == "--tour") {
            view.tour = true;
        } else if (arg == "--self-test") {
            selfTest = true;
        } else if (arg == "--handset" && i + 1 < argc) {
            const std::string kind = argv[++i];
            handsetNamed = true;
            if (kind == "virtual") {
                options.host.handset = HandsetKind::Virtual;
            } else if (kind == "wine-driver") {
                options.host.handset = HandsetKind::WineDriver;
            } else if (kind == "usb") {
                options.host.handset = HandsetKind::Usb;
            } else {
                std::fprintf(stderr,
                             "vk71-host: --handset takes virtual, wine-driver or usb, not '%s'\n",
                             kind.c_str());
                return 2;
            }
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "vk71-host: unknown argument '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (!options.host.pluginPath.empty() && options.host.virtualTime) {
        std::fprintf(stderr,
                     "vk71-host: --virtual-time needs the linked-in plug-in, not --plugin\n");
        return 2;
    }
    const bool wineDriver =
        options.host.handset == HandsetKind::WineDriver || options.host.handset == HandsetKind::Usb;
    if (wineDriver && options.host.virtualTime) {
        std::fprintf(stderr,
                     "vk71-host: --virtual-time needs the virtual handset, not the virtual "
                     "driver, which runs in real time\n");
        return 2;
    }
    if (selfTest) {
        if (script != nullptr || view.tour || !view.recordPath.empty() || options.hex ||
            options.host.virtualTime || handsetNamed) {
            std::fprintf(stderr,
                         "vk71-host: --self-test goes with --plugin PATH only; it uses the "
                         "system's HID access (under Wine, install the virtual driver with "
                         "vk71-winedriver.exe first)\n");
            return 2;
        }
        return RunSelfTest(options.host);
    }
    if (script == nullptr) {
        if (options.host.virtualTime || options.hex) {
            std::fprintf(stderr, "vk71-host: --virtual-time and --hex go with --script\n");
            return 2;
        }
        return RunLiveView(options.host, view);
    }
    if (view.tour || !view.recordPath.empty()) {
        std::fprintf(stderr, "vk71-host: --tour and --record go with the live view\n");
        return 2;
    }
    if (std::strcmp(script, "-") == 0) {
        return RunScript(std::cin, options);
    }
    std::ifstream file(script);
    if (!file) {
        std::fprintf(stderr, "vk71-host: cannot read script '%s'\n", script);
        return 2;
    }
    return RunScript(file, options);
}
