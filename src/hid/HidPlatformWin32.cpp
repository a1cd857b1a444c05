// Win32 HID access: SetupAPI lists the HID interfaces, hid.dll answers the queries and
// feature reports, and three file handles on the device path carry the transfers.
#include <windows.h>

// mingw-w64's hidsdi.h declares the hid.dll functions without C linkage.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include <memory>
#include <vector>

#include "hid/HidDevice.h"
#include "hid/HidPlatform.h"

namespace {

constexpr DWORD kShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE OpenPath(const std::string& path, DWORD access, DWORD flags) {
    return CreateFileA(path.c_str(), access, kShareMode, nullptr, OPEN_EXISTING, flags, nullptr);
}

void CloseIfHeld(HANDLE& handle) {
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
}

class Win32HidPlatform final : public HidPlatform {
  public:
    explicit Win32HidPlatform(const ReadHooks* hooks)
        : readOverlapped(new OVERLAPPED()), hooks(hooks != nullptr ? *hooks : ReadHooks{}) {
        HidD_GetHidGuid(&hidGuid);
    }

    ~Win32HidPlatform() override {
        Close();
        EndEnumeration();
        if (readEvent != nullptr) {
            CloseHandle(readEvent);
        }
    }

    void BeginEnumeration() override {
        EndEnumeration();
        interfaces =
            SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    }

    bool InterfacePath(uint32_t index, std::string& path) override {
        if (interfaces == INVALID_HANDLE_VALUE) {
            return false;
        }
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        if (!SetupDiEnumDeviceInterfaces(interfaces, nullptr, &hidGuid, index, &data)) {
            return false;
        }
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailA(interfaces, &data, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
            return true;  // no path: the candidate cannot be opened and is passed over
        }
        std::vector<char> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(interfaces, &data, detail, size, nullptr, nullptr)) {
            path = detail->DevicePath;
        }
        return true;
    }

    void EndEnumeration() override {
        if (interfaces != INVALID_HANDLE_VALUE) {
            SetupDiDestroyDeviceInfoList(interfaces);
            interfaces = INVALID_HANDLE_VALUE;
        }
    }

    bool OpenDeviceHandle(const std::string& path) override {
        CloseIfHeld(deviceHandle);
        deviceHandle = OpenPath(path, GENERIC_READ | GENERIC_WRITE, 0);
        return deviceHandle != INVALID_HANDLE_VALUE;
    }

    void CloseDeviceHandle() override { CloseIfHeld(deviceHandle); }

    bool GetAttributes(uint16_t& vendorId, uint16_t& productId) override {
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof(attributes);
        if (!HidD_GetAttributes(deviceHandle, &attributes)) {
            return false;
        }
        vendorId = attributes.VendorID;
        productId = attributes.ProductID;
        return true;
    }

    bool GetManufacturerString(uint16_t (&units)[kDeviceStringUnits]) override {
        return HidD_GetManufacturerString(deviceHandle, units, sizeof(units)) != FALSE;
    }

    bool GetProductString(uint16_t (&units)[kDeviceStringUnits]) override {
        return HidD_GetProductString(deviceHandle, units, sizeof(units)) != FALSE;
    }

    int OpenHandles(const std::string& path) override {
        CloseIfHeld(writeHandle);
        writeHandle = OpenPath(path, GENERIC_WRITE, 0);
        if (writeHandle == INVALID_HANDLE_VALUE) {
            return IoError;
        }
        CloseIfHeld(readHandle);
        readHandle = OpenPath(path, GENERIC_READ, FILE_FLAG_OVERLAPPED);
        if (readHandle == INVALID_HANDLE_VALUE) {
            return IoError;
        }
        if (readEvent != nullptr) {
            return Ok;
        }
        readEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        if (readEvent == nullptr) {
            return EventError;
        }
        readOverlapped->hEvent = readEvent;
        readOverlapped->Offset = 0;
        readOverlapped->OffsetHigh = 0;
        return Ok;
    }

    void Close() override {
        CloseIfHeld(deviceHandle);
        CloseIfHeld(writeHandle);
        CloseIfHeld(readHandle);
    }

    bool WriteOutput(const uint8_t* buffer, uint32_t count) override {
        DWORD written = 0;
        return WriteFile(writeHandle, buffer, count, &written, nullptr) != FALSE;
    }

    bool SetFeature(uint8_t (&buffer)[65]) override {
        return HidD_SetFeature(deviceHandle, buffer, sizeof(buffer)) != FALSE;
    }

    bool GetFeature(uint8_t (&buffer)[65]) override {
        return HidD_GetFeature(deviceHandle, buffer, sizeof(buffer)) != FALSE;
    }

    int ReadInput(uint8_t (&buffer)[65], int& count, uint32_t timeoutMs) override {
        if (readEvent == nullptr) {
            return IoError;
        }
        DWORD transferred = 0;
        if (ReadFile(readHandle, buffer, sizeof(buffer), &transferred, readOverlapped.get())) {
            count = static_cast<int>(transferred);
            return Ok;
        }
        if (GetLastError() != ERROR_IO_PENDING) {
            return IoError;
        }
        const DWORD waited = WaitForSingleObject(readEvent, timeoutMs);
        if (waited == WAIT_OBJECT_0) {
            ResetEvent(readEvent);
            // A read that ended in an error (the handset was unplugged) is a failure,
            // not a report of zeros.
            if (!GetOverlappedResult(readHandle, readOverlapped.get(), &transferred, FALSE)) {
                return IoError;
            }
            count = sizeof(buffer);
            return Ok;
        }
        if (waited == WAIT_TIMEOUT && hooks.beforeCancel != nullptr) {
            hooks.beforeCancel(hooks.context);
        }
        // The read must have ended before the buffer goes out of scope, so the cancel
        // is waited for. A report that slipped in before the cancel is delivered, so a
        // key press is never lost to the race.
        CancelIo(readHandle);
        const BOOL completed =
            GetOverlappedResult(readHandle, readOverlapped.get(), &transferred, TRUE);
        ResetEvent(readEvent);
        if (completed && transferred > 0) {
            count = sizeof(buffer);
            return Ok;
        }
        return waited == WAIT_TIMEOUT ? Timeout : IoError;
    }

  private:
    HANDLE deviceHandle = INVALID_HANDLE_VALUE;
    HANDLE readHandle = INVALID_HANDLE_VALUE;
    HANDLE writeHandle = INVALID_HANDLE_VALUE;
    HANDLE readEvent = nullptr;
    std::unique_ptr<OVERLAPPED> readOverlapped;
    GUID hidGuid{};
    HDEVINFO interfaces = INVALID_HANDLE_VALUE;
    ReadHooks hooks;
};

}  // namespace

std::unique_ptr<HidPlatform> CreateSystemHidPlatform(const ReadHooks* hooks) {
    return std::make_unique<Win32HidPlatform>(hooks);
}
