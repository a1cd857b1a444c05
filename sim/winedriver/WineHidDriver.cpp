// Installing the virtual minidriver the way Wine accepts it headless: a root device
// instance with the INF's hardware id, DIF_REGISTERDEVICE, then
// UpdateDriverForPlugAndPlayDevicesW with the INF. DIF_REMOVE on the instance is an
// unplug; registering it again is a plug-in.
#include "WineHidDriver.h"

#include <windows.h>

#include <newdev.h>
#include <setupapi.h>

#include <cstring>
#include <vector>

#include "HidInterfaceList.h"

extern "C" {
#include "Vk71HidControl.h"
}

namespace {

// sizeof counts both terminators, the written one and the literal's own, and Plug passes that size
// for the registry value. UpdateDriverForPlugAndPlayDevicesW takes the same array as a plain
// string and stops at the first terminator.
const wchar_t kHardwareId[] = L"root\\vk71hid\0";  // a multi-string: two terminators
const wchar_t kServiceName[] = L"vk71hid";
const wchar_t kDriverFile[] = L"vk71hid.sys";
const wchar_t kInfFile[] = L"vk71hid.inf";

// Waits for the system's PnP work to show: at most this long, a little at a time.
constexpr DWORD kSettleMs = 10000;
// With these values a wait loop makes at most 500 rounds. Only the sleeps are counted, so slow
// calls inside a round make the real wait longer.
constexpr DWORD kPollMs = 20;

// The enum value doubles as the slot number and as the last part of the id: Handset, 1, gives
// ROOT\VK71HID\0001. HidInstance has to use the same number, or a plugged device would never be
// found in the interface list.
std::wstring RootInstance(VirtualDevice device) {
    wchar_t id[32];
    swprintf(id, 32, L"ROOT\\VK71HID\\%04u", static_cast<unsigned>(device));
    return id;
}

// The class driver names its collection device after the root device's id.
std::wstring HidInstance(VirtualDevice device) {
    wchar_t id[32];
    swprintf(id, 32, L"HID\\VK71HID\\%04u", static_cast<unsigned>(device));
    return id;
}

// Lossy: a character outside ASCII becomes '?'. The result serves for messages and for interface
// paths, while file access keeps to the wide strings.
std::string Narrow(const std::wstring& wide) {
    std::string text;
    for (wchar_t c : wide) {
        text += c < 128 ? static_cast<char>(c) : '?';
    }
    return text;
}

std::string SystemText(DWORD code) {
    return " (error " + std::to_string(code) + ")";
}

// Keeps the trailing backslash, so a file name can be appended directly: C:\t\tool.exe gives
// C:\t\. Without a backslash, npos + 1 wraps to 0 and the folder is empty, which makes the file
// names relative.
std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path);
    return text.substr(0, text.find_last_of(L'\\') + 1);
}

std::wstring DriversFolder() {
    wchar_t path[MAX_PATH] = {};
    GetSystemDirectoryW(path, MAX_PATH);
    return std::wstring(path) + L"\\drivers\\";
}

// An unopenable file and an empty one both give an empty vector, and Install takes either as a
// missing driver file.
std::vector<char> FileBytes(const std::wstring& path) {
    std::vector<char> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    char chunk[4096];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with zero bytes, so the count has to be tested as
    // well as the result.
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    CloseHandle(file);
    return bytes;
}

// The interface path of every present HID interface whose device instance is id (all of
// them when id is empty), in the system's order.
std::vector<std::string> ListInterfaces(const std::wstring& id) {
    std::vector<std::string> paths;
    for (const HidInterfaceEntry& entry : ListHidInterfaces()) {
        // Device instance ids don't depend on case, and the system may spell one differently from
        // HidInstance, hence the comparison without case.
        if (id.empty() || _wcsicmp(entry.instance.c_str(), id.c_str()) == 0) {
            paths.push_back(Narrow(entry.path));
        }
    }
    return paths;
}

}  // namespace

// The match is exact, case included: "Handset" is refused. On false, device is left unchanged.
bool ParseVirtualDevice(const std::string& name, VirtualDevice& device) {
    const struct {
        const char* name;
        VirtualDevice device;
    } names[] = {{"other", VirtualDevice::OtherVendor},
                 {"handset", VirtualDevice::Handset},
                 {"second", VirtualDevice::SecondHandset}};
    for (const auto& n : names) {
        if (name == n.name) {
            device = n.device;
            return true;
        }
    }
    return false;
}

WineHidDriver::WineHidDriver(std::string fileFolder) : control(INVALID_HANDLE_VALUE) {
    if (fileFolder.empty()) {
        folder = ProgramFolder();
    } else {
        folder.assign(fileFolder.begin(), fileFolder.end());
        // folder has to end in a separator because the file names are appended to it as they are:
        // C:\drv becomes C:\drv\, and C:/drv/ stays. The branch guarantees a non-empty string,
        // which back() needs.
        if (folder.back() != L'\\' && folder.back() != L'/') {
            folder += L'\\';
        }
    }
}

WineHidDriver::~WineHidDriver() {
    CloseControl();
}

// Returns false so that a caller can record the reason and leave in one statement. Success doesn't
// generally clear the text, so Error() means something only after a call that returned false.
bool WineHidDriver::Fail(const std::string& what) {
    error = what;
    return false;
}

// Opens the channel on first use and keeps the handle for later requests. A failed open leaves
// control at INVALID_HANDLE_VALUE, so the next request tries again.
bool WineHidDriver::OpenControl() {
    if (control != INVALID_HANDLE_VALUE) {
        return true;
    }
    control = CreateFileA(VK71_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (control == INVALID_HANDLE_VALUE) {
        return Fail("the driver's control channel cannot be opened" + SystemText(GetLastError()));
    }
    return true;
}

void WineHidDriver::CloseControl() {
    if (control != INVALID_HANDLE_VALUE) {
        CloseHandle(control);
        control = INVALID_HANDLE_VALUE;
    }
}

// Every request to the driver passes through here. The number of bytes returned isn't handed on,
// so callers zero their output record beforehand. A refused request isn't repeated: it drops the
// handle, and the next call opens the channel again.
bool WineHidDriver::Control(uint32_t code, const void* in, uint32_t inSize, void* out,
                            uint32_t outSize) {
    if (!OpenControl()) {
        return false;
    }
    DWORD returned = 0;
    if (!DeviceIoControl(control, code, const_cast<void*>(in), inSize, out, outSize, &returned,
                         nullptr)) {
        // Read before CloseControl, whose CloseHandle could replace the thread's last error. This
        // local hides the request code of the same name.
        const DWORD code = GetLastError();
        // A driver loaded anew has a new control device: the old handle is dead.
        CloseControl();
        return Fail("the driver refused a control request" + SystemText(code));
    }
    return true;
}

namespace {

// DIF_REMOVE on the device instance id, if it exists. False if the removal failed.
bool RemoveInstance(const std::wstring& id, bool& existed, std::string& error) {
    existed = false;
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        error = "no device list" + SystemText(GetLastError());
        return false;
    }
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof(data);
    bool ok = true;
    // An instance that can't be opened counts as absent: the function succeeds with existed false.
    // This lets Plug and RemoveAll run on a prefix where nothing was ever installed.
    if (SetupDiOpenDeviceInfoW(set, id.c_str(), nullptr, 0, &data)) {
        existed = true;
        if (!SetupDiCallClassInstaller(DIF_REMOVE, set, &data)) {
            error = "DIF_REMOVE failed for " + Narrow(id) + SystemText(GetLastError());
            ok = false;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return ok;
}

}  // namespace

// existed separates "removed" from "was not there". Unplug treats the second as a failure, while
// Plug and RemoveAll accept both.
bool WineHidDriver::RemoveDevice(VirtualDevice device, bool& existed) {
    return RemoveInstance(RootInstance(device), existed, error);
}

// A missing service is a success, as RemoveAll also runs on a clean prefix. Stopping and deleting
// are attempts whose results aren't reported; only an unreachable service manager makes this fail.
bool WineHidDriver::RemoveService() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        return Fail("no service manager" + SystemText(GetLastError()));
    }
    SC_HANDLE service =
        OpenServiceW(manager, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (service != nullptr) {
        SERVICE_STATUS status{};
        // The stop request fails for a service that isn't running; the wait is then skipped and
        // the deletion still follows.
        if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
            for (DWORD waited = 0;
                 status.dwCurrentState == SERVICE_STOP_PENDING && waited < kSettleMs;
                 waited += kPollMs) {
                Sleep(kPollMs);
                if (!QueryServiceStatus(service, &status)) {
                    break;
                }
            }
        }
        // This only marks the service for deletion. It goes once its open handles are closed and
        // it has stopped, so the handle is closed right after.
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    // The handle belongs to the driver being removed. Dropping it makes the first request after a
    // new installation open the new control device.
    CloseControl();
    return true;
}

// Only prepares the files. The service and the devices come into being in Plug, which installs
// from the INF, so Install has to come before the first Plug.
bool WineHidDriver::Install() {
    if (!RemoveAll()) {
        return false;
    }
    const std::wstring source = folder + kDriverFile;
    const std::wstring target = DriversFolder() + kDriverFile;
    // Read up front for two uses: an empty result shows that the file is missing, and the bytes
    // are compared with the target if the copy fails.
    const std::vector<char> wanted = FileBytes(source);
    if (wanted.empty()) {
        return Fail("no driver file at " + Narrow(source));
    }
    if (GetFileAttributesW((folder + kInfFile).c_str()) == INVALID_FILE_ATTRIBUTES) {
        return Fail("no INF file at " + Narrow(folder + kInfFile));
    }
    // A failed copy is accepted when the target already holds the same bytes: the file in use is
    // then the wanted driver, and only a different one needs the Wine server stopped.
    if (!CopyFileW(source.c_str(), target.c_str(), FALSE) && FileBytes(target) != wanted) {
        // Wine keeps a loaded driver's image open until its server stops.
        return Fail("cannot replace the loaded " + Narrow(target) +
                    ": stop the Wine server (wineserver -k) and try again" +
                    SystemText(GetLastError()));
    }
    return true;
}

// Registers the root device, installs the driver on it from the INF, then waits until the device
// can be used. Any existing instance is removed first, so plugging in a present device acts as an
// unplug followed by a new plug-in.
bool WineHidDriver::Plug(VirtualDevice device) {
    bool existed = false;
    if (!RemoveDevice(device, existed)) {
        return false;
    }
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        return Fail("no device list" + SystemText(GetLastError()));
    }
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof(data);
    GUID noClass{};
    // The chain stops at the first failure. No flag asks for a generated id, so the instance gets
    // exactly the name that RemoveDevice later looks for. The hardware id has to be set before
    // registration, because the driver installation below finds the device by it.
    bool ok = SetupDiCreateDeviceInfoW(set, RootInstance(device).c_str(), &noClass, nullptr,
                                       nullptr, 0, &data) &&
              SetupDiSetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID,
                                                reinterpret_cast<const BYTE*>(kHardwareId),
                                                sizeof(kHardwareId)) &&
              SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &data);
    // Saved before the device list is destroyed, as that call may change the last error. It has
    // meaning only if ok is false.
    const DWORD registerError = GetLastError();
    SetupDiDestroyDeviceInfoList(set);
    if (!ok) {
        return Fail("cannot register " + Narrow(RootInstance(device)) + SystemText(registerError));
    }

    const std::wstring inf = folder + kInfFile;
    BOOL reboot = FALSE;
    // The devices are chosen by hardware id, which all slots share, and not by instance.
    // INSTALLFLAG_FORCE installs this INF's driver even if the system ranks the present one
    // higher.
    if (!UpdateDriverForPlugAndPlayDevicesW(nullptr, kHardwareId, inf.c_str(), INSTALLFLAG_FORCE,
                                            &reboot)) {
        return Fail("cannot install the driver from " + Narrow(inf) + SystemText(GetLastError()));
    }

    // The class driver starts the collection device and registers its interface a moment
    // after the installation returns.
    for (DWORD waited = 0; waited < kSettleMs; waited += kPollMs) {
        DeviceStatus status;
        // Both views have to agree: the system lists the interface, and the driver itself reports
        // the slot as present. Status can fail in early rounds and leave a text in error, so it is
        // cleared on success.
        if (!InterfacePath(device).empty() && Status(device, status) && status.present) {
            error.clear();
            return true;
        }
        Sleep(kPollMs);
    }
    return Fail("the HID interface of " + Narrow(RootInstance(device)) + " did not appear");
}

bool WineHidDriver::Unplug(VirtualDevice device) {
    bool existed = false;
    if (!RemoveDevice(device, existed)) {
        return false;
    }
    if (!existed) {
        return Fail(Narrow(RootInstance(device)) + " is not plugged in");
    }
    // DIF_REMOVE may return before the interface has left the list. Waiting here means that a
    // caller who lists the interfaces after a success no longer finds the device.
    for (DWORD waited = 0; waited < kSettleMs; waited += kPollMs) {
        if (InterfacePath(device).empty()) {
            return true;
        }
        Sleep(kPollMs);
    }
    return Fail("the HID interface of " + Narrow(RootInstance(device)) + " stayed");
}

bool WineHidDriver::RemoveAll() {
    // Slot numbers are the VirtualDevice values, so the loop covers every slot, plugged in or not.
    // existed is ignored because an empty slot is no error.
    for (uint32_t slot = 0; slot < kVk71SlotCount; ++slot) {
        bool existed = false;
        if (!RemoveDevice(static_cast<VirtualDevice>(slot), existed)) {
            return false;
        }
        // The class driver's collection device stays registered, no longer present,
        // after its parent has gone.
        if (!RemoveInstance(HidInstance(static_cast<VirtualDevice>(slot)), existed, error)) {
            return false;
        }
    }
    // Comes after the devices, so that no device instance still uses the service when it is asked
    // to stop.
    if (!RemoveService()) {
        return false;
    }
    // The INF's copy among the system's INFs: copying it again names the existing copy.
    const std::wstring inf = folder + kInfFile;
    wchar_t copied[MAX_PATH] = {};
    wchar_t* name = nullptr;
    // name is set to point into copied, at the file name after the folder, which is the form
    // SetupUninstallOEMInfW takes. If the source INF is missing the copy fails and this step is
    // skipped.
    if (SetupCopyOEMInfW(inf.c_str(), nullptr, SPOST_NONE, 0, copied, MAX_PATH, nullptr, &name) &&
        name != nullptr) {
        SetupUninstallOEMInfW(name, SUOI_FORCEDELETE, nullptr);
    }
    // The results of both deletions are ignored: on a clean prefix the files don't exist. A driver
    // file that stays behind is dealt with in Install, which compares its bytes if it can't
    // overwrite it.
    DeleteFileW((DriversFolder() + kDriverFile).c_str());
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    DeleteFileW((std::wstring(windows) + L"\\inf\\vk71hid.pnf").c_str());
    return true;
}

bool WineHidDriver::QueueKeys(VirtualDevice device, uint8_t key, uint8_t hook) {
    // The handset's two levels, where the handset has them. Written here apart from the
    // plug-in's protocol header on purpose: the tests drive the plug-in with this model
    // of the device, so a wrong place in either shows.
    constexpr int kKeyByte = 1;
    constexpr int kHookByte = 2;
    // Zeroed first, so the payload bytes not set below go out as 0. Key 0x05 with hook 0x01 gives
    // a payload that starts 00 05 01.
    Vk71InputRecord record{};
    record.slot = static_cast<uint32_t>(device);
    record.payload[kKeyByte] = key;
    record.payload[kHookByte] = hook;
    return Control(IOCTL_VK71_QUEUE_INPUT, &record, sizeof(record), nullptr, 0);
}

// Empties the driver's queue batch by batch and appends to reports, without clearing what the
// caller already has there. A full batch means that more may be waiting, so the loop asks again;
// if the queue held exactly one full batch, the second request returns none and ends it.
bool WineHidDriver::TakeOutputs(VirtualDevice device, std::vector<std::vector<uint8_t>>& reports) {
    const Vk71SlotRecord record{static_cast<uint32_t>(device)};
    Vk71OutputBatch batch{};
    do {
        if (!Control(IOCTL_VK71_TAKE_OUTPUTS, &record, sizeof(record), &batch, sizeof(batch))) {
            return false;
        }
        // Lost reports make the whole call fail, since the sequence would have a gap. Reports from
        // earlier batches are already in the caller's vector by then.
        if (batch.dropped > 0) {
            return Fail(std::to_string(batch.dropped) + " output reports were lost");
        }
        for (uint32_t i = 0; i < batch.count; ++i) {
            const Vk71OutputReport& report = batch.reports[i];
            // Each entry in the batch has a buffer of fixed size; only its first length bytes
            // belong to the report.
            reports.emplace_back(report.bytes, report.bytes + report.length);
        }
    } while (batch.count == kVk71BatchReports);
    return true;
}

bool WineHidDriver::SetFailure(VirtualDevice device, DriverOperation operation, FailureMode mode) {
    // The enum values go to the driver as they are, so their numbers in the header are part of the
    // control protocol and can't be renumbered on one side alone.
    const Vk71FailureRecord record{static_cast<uint32_t>(device), static_cast<uint32_t>(operation),
                                   static_cast<uint32_t>(mode)};
    return Control(IOCTL_VK71_SET_FAILURE, &record, sizeof(record), nullptr, 0);
}

bool WineHidDriver::HoldWrites(VirtualDevice device, bool hold) {
    const Vk71HoldRecord record{static_cast<uint32_t>(device), hold ? 1u : 0u};
    return Control(IOCTL_VK71_HOLD_WRITES, &record, sizeof(record), nullptr, 0);
}

bool WineHidDriver::HoldReads(VirtualDevice device, bool hold) {
    const Vk71HoldRecord record{static_cast<uint32_t>(device), hold ? 1u : 0u};
    return Control(IOCTL_VK71_HOLD_READS, &record, sizeof(record), nullptr, 0);
}

bool WineHidDriver::CancelHeldWrites(VirtualDevice device) {
    const Vk71SlotRecord record{static_cast<uint32_t>(device)};
    return Control(IOCTL_VK71_CANCEL_HELD_WRITES, &record, sizeof(record), nullptr, 0);
}

bool WineHidDriver::Status(VirtualDevice device, DeviceStatus& status) {
    const Vk71SlotRecord record{static_cast<uint32_t>(device)};
    Vk71SlotStatus raw{};
    if (!Control(IOCTL_VK71_QUERY_STATUS, &record, sizeof(record), &raw, sizeof(raw))) {
        return false;
    }
    status.present = raw.present != 0;
    status.openHandles = raw.openHandles;
    status.rawInputHandles = raw.rawInputHandles;
    status.opensTotal = raw.opensTotal;
    status.readsTotal = raw.readsTotal;
    status.readPending = raw.readPending != 0;
    status.inputQueued = raw.inputQueued;
    status.outputsQueued = raw.outputsQueued;
    for (int i = 0; i < 3; ++i) {
        status.failing[i] = static_cast<FailureMode>(raw.failing[i]);
    }
    status.holdingWrites = raw.holdingWrites != 0;
    status.writesHeld = raw.writesHeld;
    status.holdingReads = raw.holdingReads != 0;
    status.readsHeld = raw.readsHeld;
    return true;
}

// Looks up the collection device, not the root device, because the HID interface belongs to the
// former. The list is read anew on each call, which is what lets Plug and Unplug poll with it.
std::string WineHidDriver::InterfacePath(VirtualDevice device) {
    const std::vector<std::string> paths = ListInterfaces(HidInstance(device));
    return paths.empty() ? std::string() : paths.front();
}

std::vector<std::string> WineHidDriver::HidInterfaces() {
    return ListInterfaces(std::wstring());
}
