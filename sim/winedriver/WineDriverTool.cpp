// vk71-winedriver.exe: puts the virtual VK-71 into the current Wine prefix by hand, so a
// person can watch the plug-in drive it, and takes it out again.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "WineHidDriver.h"

namespace {

// Returns 2 so that main can end with it: exit status 2 means a wrong command line, while 1, from
// Failed, means the driver or the system refused.
int Usage() {
    std::fputs(
        "usage: vk71-winedriver.exe COMMAND [ARGS]\n"
        "  install [DEVICE...]      install the driver (clearing an earlier one) and plug in\n"
        "                           the devices, by default: other handset\n"
        "  remove                   unplug every device and remove the driver\n"
        "  plug DEVICE, unplug DEVICE\n"
        "  input DEVICE KEY HOOK    one input report with the key byte and the hook byte\n"
        "  outputs DEVICE           print the output reports received since the last call\n"
        "  fail DEVICE open|read|write once|always|none\n"
        "  hold DEVICE              keep every output report written from now on pending\n"
        "  release DEVICE           complete the held ones as received and stop holding\n"
        "  cancel-held DEVICE       cancel the held ones (they fail, unreceived)\n"
        "  status DEVICE\n"
        "  list                     the present HID interfaces, in the system's order\n"
        "DEVICE is other (another vendor's device), handset or second (a second VK-71).\n"
        "The driver's files are taken from the folder of this program.\n",
        stderr);
    return 2;
}

// Error() holds only the latest failure text, so this has to run on the same driver object
// straight after the call that failed.
int Failed(const WineHidDriver& driver) {
    std::fprintf(stderr, "vk71-winedriver: %s\n", driver.Error().c_str());
    return 1;
}

// Prints its own message for an unknown name, so a caller only has to choose the exit path. On
// false, device keeps its earlier value.
bool Device(const char* name, VirtualDevice& device) {
    if (!ParseVirtualDevice(name, device)) {
        std::fprintf(stderr, "vk71-winedriver: unknown device '%s'\n", name);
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
    // Constructing the driver touches nothing in the prefix: the control channel is opened by the
    // first request that needs it.
    WineHidDriver driver;
    VirtualDevice device = VirtualDevice::Handset;

    if (command == "install") {
        std::vector<VirtualDevice> devices;
        // Every name is checked before Install changes anything, so a misspelt last name leaves
        // the present installation as it was.
        for (int i = 2; i < argc; ++i) {
            if (!Device(argv[i], device)) {
                return 2;
            }
            devices.push_back(device);
        }
        if (devices.empty()) {
            devices = {VirtualDevice::OtherVendor, VirtualDevice::Handset};
        }
        // Install clears all slots first, so a device plugged in earlier and not named in this
        // command is gone afterwards.
        if (!driver.Install()) {
            return Failed(driver);
        }
        for (VirtualDevice d : devices) {
            if (!driver.Plug(d)) {
                return Failed(driver);
            }
            std::printf("plugged in: %s\n", driver.InterfacePath(d).c_str());
        }
        return 0;
    }
    if (command == "remove") {
        return driver.RemoveAll() ? 0 : Failed(driver);
    }
    // Handled before the device name is required, since it takes none. It asks the system's list
    // and not the driver, so it also works with no driver installed.
    if (command == "list") {
        for (const std::string& path : WineHidDriver::HidInterfaces()) {
            std::printf("%s\n", path.c_str());
        }
        return 0;
    }
    // From here on each command needs a device in argv[2]. A wrong name prints its own message
    // first and then the usage text.
    if (argc < 3 || !Device(argv[2], device)) {
        return Usage();
    }
    // The exact argument count is part of each match: "plug handset extra" matches no command and
    // falls through to the usage text at the end.
    if (command == "plug" && argc == 3) {
        return driver.Plug(device) ? 0 : Failed(driver);
    }
    if (command == "unplug" && argc == 3) {
        return driver.Unplug(device) ? 0 : Failed(driver);
    }
    if (command == "input" && argc == 5) {
        // Base 0 takes the usual C prefixes: "0x1F" is 31, "010" is 8 and "10" is ten. Text that
        // is no number gives 0, and the cast keeps the low eight bits, so 0x101 becomes 1.
        const auto key = static_cast<uint8_t>(std::strtoul(argv[3], nullptr, 0));
        const auto hook = static_cast<uint8_t>(std::strtoul(argv[4], nullptr, 0));
        return driver.QueueKeys(device, key, hook) ? 0 : Failed(driver);
    }
    if (command == "outputs" && argc == 3) {
        std::vector<std::vector<uint8_t>> reports;
        if (!driver.TakeOutputs(device, reports)) {
            return Failed(driver);
        }
        for (const auto& report : reports) {
            for (size_t i = 0; i < report.size(); ++i) {
                // One line for each report, in two-digit hex with a space before every byte but
                // the first: the bytes 0, 31, 2 print as "00 1F 02".
                std::printf("%s%02X", i == 0 ? "" : " ", report[i]);
            }
            std::printf("\n");
        }
        return 0;
    }
    if (command == "fail" && argc == 5) {
        const std::string operation = argv[3];
        const std::string mode = argv[4];
        // Both start at the values for "open" and "none", so the chains below name those words
        // only to reject other text. For example, "fail handset read once" sends Read and Once,
        // and "fail handset open none" sends these starting values.
        DriverOperation op = DriverOperation::Open;
        FailureMode how = FailureMode::None;
        if (operation == "read") {
            op = DriverOperation::Read;
        } else if (operation == "write") {
            op = DriverOperation::Write;
        } else if (operation != "open") {
            return Usage();
        }
        if (mode == "once") {
            how = FailureMode::Once;
        } else if (mode == "always") {
            how = FailureMode::Always;
        } else if (mode != "none") {
            return Usage();
        }
        return driver.SetFailure(device, op, how) ? 0 : Failed(driver);
    }
    if (command == "hold" && argc == 3) {
        return driver.HoldWrites(device, true) ? 0 : Failed(driver);
    }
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
        // The bool fields are promoted to int when passed here, which is why they print through
        // %d, as 0 or 1.
        std::printf(
            "present %d, open handles %d (and %d of Wine's raw input), opened %u times, "
            "read pending %d, input queued %u, outputs queued %u, holding writes %d, "
            "writes held %u\n",
            status.present, status.openHandles, status.rawInputHandles, status.opensTotal,
            status.readPending, status.inputQueued, status.outputsQueued, status.holdingWrites,
            status.writesHeld);
        return 0;
    }
    return Usage();
}
