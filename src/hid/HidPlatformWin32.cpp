// Win32 HID access through SetupAPI, hid.dll and overlapped file I/O.
#include "hid/HidPlatformWin32.h"

#include "hid/TransferRecordsWin32.h"

// mingw-w64's hidsdi.h declares the hid.dll functions without C linkage. They are only
// declared here: the library is loaded from the system folder (HidLibrary below).
extern "C" {
#include <hidsdi.h>
}
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Clock.h"

namespace {

constexpr DWORD kShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;

// This load's transfer records, shared by its devices; what a record still pending keeps
// after an unload is said in TransferRecordsWin32.h.
TransferRecords transferRecords;

template <class Function>
Function* Find(HMODULE module, const char* name) {
    return module != nullptr
               ? reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)))
               : nullptr;
}

}  // namespace

// hid.dll is none of the libraries that Windows keeps known, so an import of it would be
// looked for first in the host program's folder, and any hid.dll placed there would run
// inside the softphone. It is loaded from the system folder only, and its functions are
// found by name; without it, no HID interface is listed and every query fails.
struct Win32HidPlatform::HidLibrary {
    HidLibrary() : module(LoadLibraryExW(L"hid.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
    ~HidLibrary() {
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }
    HidLibrary(const HidLibrary&) = delete;
    HidLibrary& operator=(const HidLibrary&) = delete;

    HMODULE module;
    decltype(HidD_GetHidGuid)* getHidGuid =
        Find<decltype(HidD_GetHidGuid)>(module, "HidD_GetHidGuid");
    decltype(HidD_GetAttributes)* getAttributes =
        Find<decltype(HidD_GetAttributes)>(module, "HidD_GetAttributes");
    decltype(HidD_GetManufacturerString)* getManufacturerString =
        Find<decltype(HidD_GetManufacturerString)>(module, "HidD_GetManufacturerString");
    decltype(HidD_GetProductString)* getProductString =
        Find<decltype(HidD_GetProductString)>(module, "HidD_GetProductString");
    decltype(HidD_SetFeature)* setFeature =
        Find<decltype(HidD_SetFeature)>(module, "HidD_SetFeature");
    decltype(HidD_GetFeature)* getFeature =
        Find<decltype(HidD_GetFeature)>(module, "HidD_GetFeature");
};

namespace {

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

Win32HidPlatform::Win32HidPlatform() : hidLibrary(std::make_unique<HidLibrary>()) {
    if (hidLibrary->getHidGuid != nullptr) {
        hidLibrary->getHidGuid(&hidGuid);
    }
}

Win32HidPlatform::~Win32HidPlatform() {
    // A subclass is already gone here: this class's own calls release this class's handles.
    Win32HidPlatform::Close();
    ReturnRecords();
    Win32HidPlatform::EndEnumeration();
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
    if (hidLibrary->getAttributes == nullptr ||
        !hidLibrary->getAttributes(deviceHandle, &attributes)) {
        return Failed();
    }
    vendorId = attributes.VendorID;
    productId = attributes.ProductID;
    return true;
}

bool Win32HidPlatform::GetManufacturerString(uint16_t (&units)[kDeviceStringUnits]) {
    return (hidLibrary->getManufacturerString != nullptr &&
            hidLibrary->getManufacturerString(deviceHandle, units, sizeof(units)) != FALSE) ||
           Failed();
}

bool Win32HidPlatform::GetProductString(uint16_t (&units)[kDeviceStringUnits]) {
    return (hidLibrary->getProductString != nullptr &&
            hidLibrary->getProductString(deviceHandle, units, sizeof(units)) != FALSE) ||
           Failed();
}

HidResult Win32HidPlatform::OpenHandles(const std::string& path) {
    if (write == nullptr) {
        write = transferRecords.Take();
        if (write == nullptr) {
            // The handset still holds as many given-up transfers as a load allows it.
            lastError = ERROR_BUSY;
            return HidResult::IoError;
        }
    }
    CloseIfHeld(writeHandle);
    writeHandle = OpenPath(path, GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    if (writeHandle == INVALID_HANDLE_VALUE) {
        Failed();
        return HidResult::IoError;
    }
    LetGoOfRead();
    CloseIfHeld(readHandle);
    readHandle = OpenPath(path, GENERIC_READ, FILE_FLAG_OVERLAPPED);
    if (readHandle == INVALID_HANDLE_VALUE) {
        Failed();
        return HidResult::IoError;
    }
    return HidResult::Ok;
}

void Win32HidPlatform::Close() {
    CloseIfHeld(deviceHandle);
    CloseIfHeld(writeHandle);
    LetGoOfRead();
    CloseIfHeld(readHandle);
}

void Win32HidPlatform::LetGoOfRead() {
    if (!readPending) {
        return;
    }
    readPending = false;
    // Waiting for the cancelled read's end without a bound would leave the worker, and
    // Disconnect with it, to a driver that may hold the read past the cancel.
    CancelIoEx(readHandle, &read->overlapped);
    if (WaitForSingleObject(read->overlapped.hEvent, kReadCancelWaitMs) != WAIT_OBJECT_0) {
        transferRecords.GiveUp(read);
        read = nullptr;
    }
}

void Win32HidPlatform::ReturnRecords() {
    if (write != nullptr) {
        transferRecords.Return(write);
        write = nullptr;
    }
    if (read != nullptr) {
        transferRecords.Return(read);
        read = nullptr;
    }
}

HidResult Win32HidPlatform::WriteOutput(const uint8_t* buffer, uint32_t count, uint32_t timeoutMs) {
    if (write == nullptr || count > sizeof(write->bytes)) {
        lastError = ERROR_INVALID_HANDLE;
        return HidResult::IoError;
    }
    // The system writes from the record, which outlives this call if the write does.
    std::memcpy(write->bytes, buffer, count);
    OVERLAPPED& overlapped = write->overlapped;
    overlapped.Internal = 0;
    overlapped.InternalHigh = 0;
    overlapped.Offset = 0;
    overlapped.OffsetHigh = 0;
    DWORD written = 0;
    if (WriteFile(writeHandle, write->bytes, count, &written, &overlapped)) {
        return HidResult::Ok;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        Failed();
        return HidResult::IoError;
    }
    if (WaitForSingleObject(overlapped.hEvent, timeoutMs) == WAIT_OBJECT_0) {
        if (!GetOverlappedResult(writeHandle, &overlapped, &written, FALSE)) {
            Failed();
            return HidResult::IoError;
        }
        return HidResult::Ok;
    }
    // The handset has not taken the report in time. The cancel may end the write at
    // once, or not before the device answers (a HID class driver may pass the write on as
    // a request of its own that no cancel reaches), so nothing waits for it: a write
    // still pending goes on with its record, and the device gets another at its next
    // opening.
    CancelIo(writeHandle);
    if (WaitForSingleObject(overlapped.hEvent, 0) != WAIT_OBJECT_0) {
        transferRecords.GiveUp(write);
        write = nullptr;
    }
    lastError = ERROR_TIMEOUT;
    return HidResult::Timeout;
}

bool Win32HidPlatform::SetFeature(ReportBuffer& buffer) {
    return (hidLibrary->setFeature != nullptr &&
            hidLibrary->setFeature(deviceHandle, buffer, sizeof(buffer)) != FALSE) ||
           Failed();
}

bool Win32HidPlatform::GetFeature(ReportBuffer& buffer) {
    return (hidLibrary->getFeature != nullptr &&
            hidLibrary->getFeature(deviceHandle, buffer, sizeof(buffer)) != FALSE) ||
           Failed();
}

HidResult Win32HidPlatform::ReadInput(ReportBuffer& buffer, int& count, uint32_t timeoutMs,
                                      Clock* wake) {
    if (read == nullptr) {
        // Taken at the first read, so that a device that only writes holds one record.
        read = transferRecords.Take();
        if (read == nullptr) {
            lastError = ERROR_BUSY;
            return HidResult::IoError;
        }
    }
    OVERLAPPED& overlapped = read->overlapped;
    DWORD transferred = 0;
    if (!readPending) {
        // The system reads into the record, which outlives this call if the read does.
        std::memset(read->bytes, 0, sizeof(read->bytes));
        read->bytes[0] = buffer[0];
        overlapped.Internal = 0;
        overlapped.InternalHigh = 0;
        overlapped.Offset = 0;
        overlapped.OffsetHigh = 0;
        if (ReadFile(readHandle, read->bytes, sizeof(read->bytes), &transferred, &overlapped)) {
            std::memcpy(buffer, read->bytes, sizeof(buffer));
            count = static_cast<int>(transferred);
            return HidResult::Ok;
        }
        if (GetLastError() != ERROR_IO_PENDING) {
            Failed();
            return HidResult::IoError;
        }
        readPending = true;
    }
    HANDLE waitOn[2] = {overlapped.hEvent, wake != nullptr ? wake->WakeHandle() : nullptr};
    const DWORD waited =
        WaitForMultipleObjects(waitOn[1] != nullptr ? 2 : 1, waitOn, FALSE, timeoutMs);
    if (waited == WAIT_OBJECT_0) {
        readPending = false;
        // A read that ended in an error (the handset was unplugged) is a failure, not a
        // report of zeros.
        if (!GetOverlappedResult(readHandle, &overlapped, &transferred, FALSE)) {
            Failed();
            return HidResult::IoError;
        }
        // The whole buffer, as for every report that was waited for: its bytes past what
        // the device sent are the zeros it was cleared with.
        std::memcpy(buffer, read->bytes, sizeof(buffer));
        count = sizeof(buffer);
        return HidResult::Ok;
    }
    if (waited == WAIT_TIMEOUT || waited == WAIT_OBJECT_0 + 1) {
        // No report in time, or a stop: the read stays pending for the next call.
        return HidResult::Timeout;
    }
    Failed();  // the read stays pending: the close lets go of it
    return HidResult::IoError;
}

bool Win32HidPlatform::ReadEndsAtWake(Clock& wake) {
    return wake.WakeHandle() != nullptr;  // waited on together with the read's event
}

std::unique_ptr<HidPlatform> CreateSystemHidPlatform() {
    return std::make_unique<Win32HidPlatform>();
}
