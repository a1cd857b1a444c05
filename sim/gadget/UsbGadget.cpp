/*
 * Builds, binds and removes a USB HID gadget by making directories and writing attribute files in
 * the kernel's configfs. Create lays out the tree but leaves it detached; Bind then attaches it by
 * naming a controller, and Unbind detaches it. The class has no data members: the tree in configfs
 * is the state, so Remove can also clear what an earlier process left behind. Failures come back
 * as false with a text in error.
 */
#include "UsbGadget.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "ErrorText.h"
#include "sim/HandsetReportDescriptor.h"
#include "sim/VirtualHidBus.h"
#include "worker/HandsetProtocol.h"

namespace {

const std::string kConfigfs = "/sys/kernel/config/usb_gadget";
const std::string kGadget = kConfigfs + "/vk71";
const std::string kFunction = kGadget + "/functions/hid.usb0";
const std::string kConfig = kGadget + "/configs/c.1";

// The flush makes the write happen before the stream is tested; left to the destructor, a refusal
// by the kernel would go unnoticed.
bool Write(const std::string& path, const std::string& text, std::string& error) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    file.flush();
    if (!file) {
        error = "cannot write " + path + ": " + ErrorText(errno);
        return false;
    }
    return true;
}

bool MakeDir(const std::string& path, std::string& error) {
    // A directory that already exists counts as made.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot make " + path + ": " + ErrorText(errno);
        return false;
    }
    return true;
}

// Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair gives two.
std::string Narrow(const std::u16string& text) {
    std::string narrow;
    for (char16_t c : text) {
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return narrow;
}

std::string Hex4(int value) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%04x", value);
    return text;
}

// The handset's report descriptor, or for a handset that numbers its reports the same
// with a Report ID (1) item at the head of its collection. As a global item it numbers
// the output report as well as the input one: a descriptor that numbers one of its
// reports numbers them all, and the kernel parses no Report ID 0.
std::string ReportDescriptor(bool numbered) {
    // The length is passed explicitly because descriptor bytes may include zeros, which would end
    // a C string early.
    std::string descriptor(reinterpret_cast<const char*>(kHandsetReportDescriptor),
                           sizeof(kHandsetReportDescriptor));
    if (numbered) {
        const char collection[] = {'\xA1', '\x01'};
        const size_t at = descriptor.find(collection, 0, sizeof(collection));
        const std::string reportId = {'\x85', static_cast<char>(UsbGadget::kNumberedReportId)};
        // The two-byte item goes right after the collection's opening pair: A1 01 becomes A1 01 85
        // 01. This relies on the pair being in the descriptor.
        descriptor.insert(at + sizeof(collection), reportId);
    }
    return descriptor;
}

// Takes the first entry readdir returns, which is in no sorted order, skipping "." and ".."; empty
// when there is no controller.
std::string FirstController() {
    std::string name;
    if (DIR* dir = opendir("/sys/class/udc")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                name = entry->d_name;
                break;
            }
        }
        closedir(dir);
    }
    return name;
}

}  // namespace

bool UsbGadget::Create(bool numbered, std::string& error) {
    Remove();
    struct stat info;
    if (stat(kConfigfs.c_str(), &info) != 0) {
        error = kConfigfs + " is missing (configfs mounted, libcomposite loaded?)";
        return false;
    }
    // The strings and ids the virtual handset has.
    const VirtualHidBus::DeviceTraits traits;
    const std::string descriptor = ReportDescriptor(numbered);
    // One length for both interrupt endpoints: the larger report, the output one, with
    // its id in front when it has one.
    const int reportLength = handset::kOutputPayload + (numbered ? 1 : 0);
    // The && chain stops at the first failure, so error names that step. Each directory comes
    // before the writes into it, since configfs creates the attribute files when the directory is
    // made.
    const bool made =
        MakeDir(kGadget, error) && Write(kGadget + "/idVendor", Hex4(handset::kVendorId), error) &&
        Write(kGadget + "/idProduct", Hex4(handset::kProductId), error) &&
        Write(kGadget + "/bcdDevice", "0x0100", error) &&
        Write(kGadget + "/bcdUSB", "0x0200", error) && MakeDir(kGadget + "/strings/0x409", error) &&
        Write(kGadget + "/strings/0x409/manufacturer", Narrow(traits.manufacturer), error) &&
        Write(kGadget + "/strings/0x409/product", Narrow(traits.product), error) &&
        MakeDir(kFunction, error) && Write(kFunction + "/protocol", "0", error) &&
        Write(kFunction + "/subclass", "0", error) &&
        Write(kFunction + "/report_length", std::to_string(reportLength), error) &&
        Write(kFunction + "/report_desc", descriptor, error) && MakeDir(kConfig, error) &&
        Write(kConfig + "/MaxPower", "100", error);
    if (!made) {
        // Remove discards its own errors in a separate string, so the one set above still reaches
        // the caller.
        Remove();
        return false;
    }
    // The link puts the function into the configuration. It comes after the function's attributes
    // are written, because the kernel's HID function refuses changes to them once linked.
    if (symlink(kFunction.c_str(), (kConfig + "/hid.usb0").c_str()) != 0) {
        error =
            std::string("cannot add the HID function to the configuration: ") + ErrorText(errno);
        Remove();
        return false;
    }
    return true;
}

bool UsbGadget::Bind(std::string& error) {
    const std::string controller = FirstController();
    if (controller.empty()) {
        error = "no USB device controller in /sys/class/udc (dummy_hcd loaded?)";
        return false;
    }
    return Write(kGadget + "/UDC", controller, error);
}

bool UsbGadget::Unbind(std::string& error) {
    // A bare newline is read by the kernel as an empty controller name, which unbinds. An empty
    // string would cause no write at all.
    return Write(kGadget + "/UDC", "\n", error);
}

void UsbGadget::Remove() {
    struct stat info;
    if (stat(kGadget.c_str(), &info) != 0) {
        return;
    }
    std::string ignored;
    // Fails when the gadget is not bound, which is no obstacle to removing it.
    Unbind(ignored);
    // Undoes Create in reverse: configfs refuses to remove a function that is still linked or a
    // directory that still holds made ones. Attribute files go with their directories. Results are
    // ignored so that a half-made tree is cleared too.
    unlink((kConfig + "/hid.usb0").c_str());
    rmdir(kConfig.c_str());
    rmdir(kFunction.c_str());
    rmdir((kGadget + "/strings/0x409").c_str());
    rmdir(kGadget.c_str());
}

std::string UsbGadget::DevicePath() const {
    // devtmpfs names the node after the function's minor number.
    std::ifstream dev(kFunction + "/dev");
    std::string numbers;
    dev >> numbers;
    const size_t colon = numbers.find(':');
    // The attribute reads "major:minor", so "236:1" gives /dev/hidg1; when it cannot be read, the
    // first node is assumed.
    return colon == std::string::npos ? "/dev/hidg0" : "/dev/hidg" + numbers.substr(colon + 1);
}

bool UsbGadget::HidrawPresent() {
    bool found = false;
    char wanted[32];
    // HID device names have the form bus:vendor:product.instance with upper-case hex, as in
    // 0003:04B4:0302.0001. The colons and the dot keep the ids from matching part of another
    // field.
    std::snprintf(wanted, sizeof(wanted), ":%04X:%04X.", handset::kVendorId, handset::kProductId);
    if (DIR* dir = opendir("/sys/bus/hid/devices")) {
        while (dirent* entry = readdir(dir)) {
            if (std::strstr(entry->d_name, wanted) == nullptr) {
                continue;
            }
            struct stat info;
            const std::string hidraw =
                std::string("/sys/bus/hid/devices/") + entry->d_name + "/hidraw";
            found = found || stat(hidraw.c_str(), &info) == 0;
        }
        closedir(dir);
    }
    return found;
}
