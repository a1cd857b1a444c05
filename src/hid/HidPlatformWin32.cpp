// Win32 HID access through SetupAPI, hid.dll and overlapped file I/O.
#include "hid/HidPlatformWin32.h"

// mingw-w64's hidsdi.h declares the hid.dll functions without C linkage.
extern "C" {
#include <hidsdi.h>
}
#include <vector>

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

}  // namespace

Win32HidPlatform::Win32HidPlatform() : readOverlapped(new OVERLAPPED()) {
    HidD_GetHidGuid(&hidGuid);
}

Win32HidPlatform::~Win32HidPlatform() {
    Close();
    EndEnumeration();
    if (readEvent != nullptr) {
        CloseHandle(readEvent);
    }
}

bool Win32HidPlatform::Failed() {
    lastError = GetLastError();
    return false;
}

void Win32HidPlatform::BeginEnumeration() {
    EndEnumeration();
    interfaces =
        SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
}

bool Win32HidPlatform::InterfacePath(uint32_t index, std::string& path) {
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

void Win32HidPlatform::EndEnumeration() {
    if (interfaces != INVALID_HANDLE_VALUE) {
        SetupDiDestroyDeviceInfoList(interfaces);
        interfaces = INVALID_HANDLE_VALUE;
    }
}

bool Win32HidPlatform::OpenDeviceHandle(const std::string& path) {
    CloseIfHeld(deviceHandle);
    deviceHandle = OpenPath(path, GENERIC_READ | GENERIC_WRITE, 0);
    return deviceHandle != INVALID_HANDLE_VALUE || Failed();
}

void Win32HidPlatform::CloseDeviceHandle() {
    CloseIfHeld(deviceHandle);
}

bool Win32HidPlatform::GetAttributes(uint16_t& vendorId, uint16_t& productId) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof(attributes);
    if (!HidD_GetAttributes(deviceHandle, &attributes)) {
        return Failed();
    }
    vendorId = attributes.VendorID;
    productId = attributes.ProductID;
    return true;
}

bool Win32HidPlatform::GetManufacturerString(uint16_t (&units)[kDeviceStringUnits]) {
    return HidD_GetManufacturerString(deviceHandle, units, sizeof(units)) != FALSE || Failed();
}

bool Win32HidPlatform::GetProductString(uint16_t (&units)[kDeviceStringUnits]) {
    return HidD_GetProductString(deviceHandle, units, sizeof(units)) != FALSE || Failed();
}

HidResult Win32HidPlatform::OpenHandles(const std::string& path) {
    CloseIfHeld(writeHandle);
    writeHandle = OpenPath(path, GENERIC_WRITE, 0);
    if (writeHandle == INVALID_HANDLE_VALUE) {
        Failed();
        return HidResult::IoError;
    }
    CloseIfHeld(readHandle);
    readHandle = OpenPath(path, GENERIC_READ, FILE_FLAG_OVERLAPPED);
    if (readHandle == INVALID_HANDLE_VALUE) {
        Failed();
        return HidResult::IoError;
    }
    if (readEvent != nullptr) {
        return HidResult::Ok;
    }
    readEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (readEvent == nullptr) {
        Failed();
        return HidResult::EventError;
    }
    readOverlapped->hEvent = readEvent;
    readOverlapped->Offset = 0;
    readOverlapped->OffsetHigh = 0;
    return HidResult::Ok;
}

void Win32HidPlatform::Close() {
    CloseIfHeld(deviceHandle);
    CloseIfHeld(writeHandle);
    CloseIfHeld(readHandle);
}

bool Win32HidPlatform::WriteOutput(const uint8_t* buffer, uint32_t count) {
    DWORD written = 0;
    return WriteFile(writeHandle, buffer, count, &written, nullptr) != FALSE || Failed();
}

bool Win32HidPlatform::SetFeature(uint8_t (&buffer)[65]) {
    return HidD_SetFeature(deviceHandle, buffer, sizeof(buffer)) != FALSE || Failed();
}

bool Win32HidPlatform::GetFeature(uint8_t (&buffer)[65]) {
    return HidD_GetFeature(deviceHandle, buffer, sizeof(buffer)) != FALSE || Failed();
}

HidResult Win32HidPlatform::ReadInput(uint8_t (&buffer)[65], int& count, uint32_t timeoutMs) {
    if (readEvent == nullptr) {
        return HidResult::IoError;
    }
    DWORD transferred = 0;
    if (ReadFile(readHandle, buffer, sizeof(buffer), &transferred, readOverlapped.get())) {
        count = static_cast<int>(transferred);
        return HidResult::Ok;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        Failed();
        return HidResult::IoError;
    }
    const DWORD waited = WaitForSingleObject(readEvent, timeoutMs);
    if (waited == WAIT_OBJECT_0) {
        ResetEvent(readEvent);
        // A read that ended in an error (the handset was unplugged) is a failure,
        // not a report of zeros.
        if (!GetOverlappedResult(readHandle, readOverlapped.get(), &transferred, FALSE)) {
            Failed();
            return HidResult::IoError;
        }
        count = sizeof(buffer);
        return HidResult::Ok;
    }
    if (waited == WAIT_TIMEOUT) {
        BeforeCancel();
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
        return HidResult::Ok;
    }
    if (waited == WAIT_TIMEOUT) {
        return HidResult::Timeout;
    }
    Failed();
    return HidResult::IoError;
}

std::unique_ptr<HidPlatform> CreateSystemHidPlatform() {
    return std::make_unique<Win32HidPlatform>();
}
