// vk71-winedriver.exe: puts the virtual VK-71 into the current Wine prefix by hand, so a
// person can watch the plug-in drive it, and takes it out again.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "WineHidDriver.h"
#include "sim/HandsetDecoder.h"
#include "sim/KeyWords.h"
#include "sim/LcdPicture.h"

namespace {

const char kUsage[] =
    "usage: vk71-winedriver.exe COMMAND [ARGS]\n"
    "  install [DEVICE...]      install the driver (clearing an earlier one) and plug in\n"
    "                           the devices, by default: other handset\n"
    "  remove                   unplug every device and remove the driver\n"
    "  plug DEVICE, unplug DEVICE\n"
    "  input DEVICE KEY HOOK    one input report with the key byte and the hook byte:\n"
    "                           input handset 5 on-hook, input handset none lifted\n"
    "  outputs DEVICE           print the output reports received since the last call\n"
    "  show DEVICE              the same, decoded, and a picture of the LCD and the\n"
    "                           ringer as the last of them left them\n"
    "  fail DEVICE open|read|write once|always|none\n"
    "  hold DEVICE              keep every output report written from now on pending\n"
    "  release DEVICE           complete the held ones as received and stop holding\n"
    "  cancel-held DEVICE       cancel the held ones (they fail, unreceived)\n"
    "  status DEVICE\n"
    "  list                     the present HID interfaces, in the system's order\n"
    "DEVICE is other (another vendor's device), handset or second (a second VK-71).\n"
    "KEY is a key's name, none, or a raw code (0x05); HOOK on-hook, lifted or a byte.\n"
    "The keys as NAME=RAW/HOST (the raw code in the report, the host's key code):\n";

// Prints to stderr even when help was asked for, and returns 2, the exit code of a bad command
// line; the help branch of main drops that value and returns 0 instead.
int Usage() {
    std::fputs(kUsage, stderr);
    for (const std::string& line :
         KeyTableLines(79, "  ", [](handset::HostKeyCode) { return std::string(); })) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fputs("The driver's files are taken from the folder of this program.\n", stderr);
    return 2;
}

// A bad argument: one line that names it, and the exit code of a bad command line.
int Refused(const std::string& line) {
    std::fprintf(stderr, "vk71-winedriver: %s (see vk71-winedriver.exe --help)\n", line.c_str());
    return 2;
}

// What the takes of a command's arguments are, for the line that refuses a wrong count.
struct Arity {
    const char* command;
    int arguments;  // after the command
    const char* form;
};
// This table serves main twice: first to refuse a wrong argument count, later to tell a known
// command from an unknown one. The commands install, remove and list have no row because main
// handles them before the second use. A new command that names a device needs both a row here and
// a branch in main; with no row it is refused as unknown.
const Arity kArities[] = {
    {"plug", 1, "plug DEVICE"},
    {"unplug", 1, "unplug DEVICE"},
    {"input", 3, "input DEVICE KEY HOOK"},
    {"outputs", 1, "outputs DEVICE"},
    {"show", 1, "show DEVICE"},
    {"fail", 3, "fail DEVICE open|read|write once|always|none"},
    {"hold", 1, "hold DEVICE"},
    {"release", 1, "release DEVICE"},
    {"cancel-held", 1, "cancel-held DEVICE"},
    {"status", 1, "status DEVICE"},
};

// The last display frame and ring report that outputs or show took from a device, kept
// in the prefix's temporary folder between runs of the tool: the plug-in sends a frame
// only when the text changes, so a second look would otherwise find nothing to draw.
std::string MemoryPath(VirtualDevice device) {
    char folder[MAX_PATH] = {};
    const DWORD length = GetTempPathA(MAX_PATH, folder);
    // GetTempPathA returns 0 on failure and the size it needs when the buffer is too small, so
    // only a length between those bounds counts characters really written. Otherwise the folder
    // part is empty and the file name is relative to the current directory.
    return std::string(folder, length > 0 && length < MAX_PATH ? length : 0) +
           "vk71-winedriver-last-" + std::to_string(static_cast<unsigned>(device)) + ".txt";
}

// Both reports are kept whole, with the leading byte that ViewOf skips. An empty vector means that
// no such report has been seen since the last install.
struct LastReports {
    std::vector<uint8_t> display;
    std::vector<uint8_t> ring;
};

// Reads one line of the memory file: "01 0A " gives the bytes 0x01 and 0x0A. A missing file or
// line leaves the string empty and so gives an empty vector, which callers take as no report yet.
// The words are read into an unsigned because extracting into a uint8_t would take a single
// character, not a hex number.
std::vector<uint8_t> ReadHexLine(std::istream& in) {
    std::string line;
    std::getline(in, line);
    std::istringstream words(line);
    std::vector<uint8_t> bytes;
    unsigned byte = 0;
    while (words >> std::hex >> byte) {
        bytes.push_back(static_cast<uint8_t>(byte));
    }
    return bytes;
}

HandsetView ViewOf(const std::vector<uint8_t>& report) {
    // The decoder gets everything after the first byte, so a report of 3 bytes is decoded from its
    // last 2. The size test also keeps size() - 1 from wrapping on an empty report; one of 0 or 1
    // bytes yields a default view.
    return report.size() > 1 ? DecodeReport(report.data() + 1, report.size() - 1) : HandsetView();
}

// Takes reports into the memory of the device's last display frame and ring report.
LastReports Remember(VirtualDevice device, const std::vector<std::vector<uint8_t>>& reports) {
    LastReports last;
    {
        // The inner block closes this stream before the same file is opened for writing below,
        // which truncates it. The two lines must be read in the order they are written: display,
        // then ring.
        std::ifstream in(MemoryPath(device));
        last.display = ReadHexLine(in);
        last.ring = ReadHexLine(in);
    }
    // Later reports replace earlier ones, so the newest of each kind wins. Other kinds are not
    // remembered, and with no matching report the values read from the file stay as they were.
    for (const auto& report : reports) {
        const HandsetView view = ViewOf(report);
        if (view.kind == HandsetView::Kind::Display) {
            last.display = report;
        } else if (view.kind == HandsetView::Kind::Ring) {
            last.ring = report;
        }
    }
    std::ofstream out(MemoryPath(device));
    for (const auto* report : {&last.display, &last.ring}) {
        for (uint8_t byte : *report) {
            // Room for two hex digits, the space and the terminating null: the byte 10 becomes "0A
            // ".
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%02X ", byte);
            out << hex;
        }
        // The line end is written for an empty report too; without it a lone ring report would
        // land on the first line and be read back as the display frame.
        out << "\n";
    }
    return last;
}

// Prints the reports as the host's scripted mode words them, then the LCD and the ringer
// as the last of them (in this run or an earlier one) left them.
void Show(const std::vector<std::vector<uint8_t>>& reports, const LastReports& last) {
    // Only the new reports are listed here, while the LCD and the ringer below are drawn from the
    // remembered ones. With no new reports this prints "0 new reports" and still shows the last
    // known picture.
    for (const auto& report : reports) {
        std::printf("report %s\n", DescribeReport(ViewOf(report)).c_str());
    }
    std::printf("%zu new report%s\n", reports.size(), reports.size() == 1 ? "" : "s");
    if (last.display.empty()) {
        std::printf("LCD: no display frame received yet\n");
    } else {
        std::printf("LCD (lit labels in capitals):\n");
        for (const std::string& line : LcdText(ViewOf(last.display))) {
            std::printf("  %s\n", line.c_str());
        }
    }
    std::printf("ringer: %s\n", last.ring.empty()            ? "silent (no ring report yet)"
                                : ViewOf(last.ring).ringerOn ? "RINGING"
                                                             : "silent");
}

// Exit code 1 means that the driver refused or failed an operation, as against 2 for a command
// line that was wrong.
int Failed(const WineHidDriver& driver) {
    std::fprintf(stderr, "vk71-winedriver: %s\n", driver.Error().c_str());
    return 1;
}

// Prints the refusal itself, so a caller that gets false only has to return 2.
bool Device(const char* name, VirtualDevice& device) {
    if (!ParseVirtualDevice(name, device)) {
        Refused(std::string("unknown device '") + name + "': other, handset or second");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        Usage();
        return 0;
    }
    for (const Arity& arity : kArities) {
        // argc also counts the program name and the command, hence the 2: "input handset 5" has
        // argc 4, which leaves 2 arguments where 3 are needed. Commands without a row pass through
        // to their own checks further down.
        if (command == arity.command && argc - 2 != arity.arguments) {
            return Refused("'" + command + "' takes " + std::to_string(arity.arguments) +
                           " argument" + (arity.arguments == 1 ? "" : "s") + ": " + arity.form);
        }
    }
    WineHidDriver driver;
    VirtualDevice device = VirtualDevice::Handset;

    if (command == "install") {
        std::vector<VirtualDevice> devices;
        // All names are checked before the driver is touched, so a misspelt device leaves the
        // existing installation alone.
        for (int i = 2; i < argc; ++i) {
            if (!Device(argv[i], device)) {
                return 2;
            }
            devices.push_back(device);
        }
        if (devices.empty()) {
            devices = {VirtualDevice::OtherVendor, VirtualDevice::Handset};
        }
        if (!driver.Install()) {
            return Failed(driver);
        }
        // What an earlier installation's devices received is not this one's.
        for (VirtualDevice d :
             {VirtualDevice::OtherVendor, VirtualDevice::Handset, VirtualDevice::SecondHandset}) {
            // The files of all three devices go, not just those about to be plugged in, and only
            // once Install has succeeded. The result is ignored because a device that was never
            // looked at has no file.
            std::remove(MemoryPath(d).c_str());
        }
        // Devices are plugged in the order given. The first failure ends the command, with the
        // driver and the devices before it left in place.
        for (VirtualDevice d : devices) {
            if (!driver.Plug(d)) {
                return Failed(driver);
            }
            std::printf("plugged in: %s\n", driver.InterfacePath(d).c_str());
        }
        return 0;
    }
    if ((command == "remove" || command == "list") && argc > 2) {
        return Refused("'" + command + "' takes no arguments");
    }
    if (command == "remove") {
        return driver.RemoveAll() ? 0 : Failed(driver);
    }
    if (command == "list") {
        for (const std::string& path : WineHidDriver::HidInterfaces()) {
            std::printf("%s\n", path.c_str());
        }
        return 0;
    }
    bool known = false;
    for (const Arity& arity : kArities) {
        known = known || command == arity.command;
    }
    // This has to come before argv[2] is used: each command in the table takes at least one
    // argument, so a known command with the right count is sure to have a device there. A row with
    // 0 arguments would break that.
    if (!known) {
        return Refused("unknown command '" + command + "'");
    }
    if (!Device(argv[2], device)) {
        return 2;
    }
    // The argc tests from here on repeat the counts in kArities. If a count changes in one place
    // only, the command falls through to the usage text.
    if (command == "plug" && argc == 3) {
        return driver.Plug(device) ? 0 : Failed(driver);
    }
    if (command == "unplug" && argc == 3) {
        return driver.Unplug(device) ? 0 : Failed(driver);
    }
    if (command == "input" && argc == 5) {
        uint8_t key = 0;
        uint8_t hook = 0;
        // Both words are parsed before the driver is called, so a bad hook word does not leave a
        // key queued.
        if (!ReadKeyWord(argv[3], key)) {
            return Refused(std::string("'") + argv[3] + "' is not " + kKeyWords);
        }
        if (!ReadHookWord(argv[4], hook)) {
            return Refused(std::string("'") + argv[4] + "' is not " + kHookWords);
        }
        return driver.QueueKeys(device, key, hook) ? 0 : Failed(driver);
    }
    if (command == "outputs" && argc == 3) {
        std::vector<std::vector<uint8_t>> reports;
        if (!driver.TakeOutputs(device, reports)) {
            return Failed(driver);
        }
        // The reports have now been taken from the driver and will not come again, so they are
        // remembered here for a later show to draw the LCD and the ringer.
        Remember(device, reports);
        for (const auto& report : reports) {
            for (size_t i = 0; i < report.size(); ++i) {
                std::printf("%s%02X", i == 0 ? "" : " ", report[i]);
            }
            std::printf("\n");
        }
        return 0;
    }
    if (command == "show" && argc == 3) {
        std::vector<std::vector<uint8_t>> reports;
        if (!driver.TakeOutputs(device, reports)) {
            return Failed(driver);
        }
        // Remember runs before the body of Show, so the picture already includes the reports just
        // taken.
        Show(reports, Remember(device, reports));
        return 0;
    }
    if (command == "fail" && argc == 5) {
        const std::string operation = argv[3];
        const std::string mode = argv[4];
        // The starting values stand for "open" and "none". Those words therefore need no
        // assignment below, and the last test of each chain only has to catch unknown words.
        DriverOperation op = DriverOperation::Open;
        FailureMode how = FailureMode::None;
        if (operation == "read") {
            op = DriverOperation::Read;
        } else if (operation == "write") {
            op = DriverOperation::Write;
        } else if (operation != "open") {
            return Refused("fail takes open, read or write, not '" + operation + "'");
        }
        if (mode == "once") {
            how = FailureMode::Once;
        } else if (mode == "always") {
            how = FailureMode::Always;
        } else if (mode != "none") {
            return Refused("fail takes once, always or none, not '" + mode + "'");
        }
        return driver.SetFailure(device, op, how) ? 0 : Failed(driver);
    }
    if (command == "hold" && argc == 3) {
        return driver.HoldWrites(device, true) ? 0 : Failed(driver);
    }
    // Hold and release are the same driver call with the flag turned round; cancel-held is a
    // separate call, as it makes the held reports fail instead of completing them.
    if (command == "release" && argc == 3) {
        return driver.HoldWrites(device, false) ? 0 : Failed(driver);
    }
    if (command == "cancel-held" && argc == 3) {
        return driver.CancelHeldWrites(device) ? 0 : Failed(driver);
    }
    if (command == "status" && argc == 3) {
        DeviceStatus status;
        if (!driver.Status(device, status)) {
            return Failed(driver);
        }
        // The arguments follow the order of the words in the format string, so a new field has to
        // go into both at the same position, with a conversion that fits its type.
        std::printf(
            "present %d, open handles %d (and %d of Wine's raw input), opened %u times, "
            "read pending %d, input queued %u, outputs queued %u, holding writes %d, "
            "writes held %u\n",
            status.present, status.openHandles, status.rawInputHandles, status.opensTotal,
            status.readPending, status.inputQueued, status.outputsQueued, status.holdingWrites,
            status.writesHeld);
        return 0;
    }
    // Reached only if a row of kArities has no branch above that matches its name and count.
    return Usage();
}
