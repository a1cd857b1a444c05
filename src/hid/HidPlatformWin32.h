// Win32 HID access: SetupAPI lists the HID interfaces, hid.dll (from the system folder
// only) answers the queries and feature reports, and three file handles on the device
// path carry the transfers. Reads and writes are overlapped, so that each waits for the
// device only as long as its caller allows, and a read's wait also ends at the caller's
// wake (its clock's event). No wait on a transfer is without a bound: a write not taken
// in time, and a read still pending at a close that its cancel does not end, are given
// up to their records.
#pragma once

#include <windows.h>

#include <setupapi.h>

#include <memory>
#include <string>

#include "hid/HidPlatform.h"

struct TransferRecord;

class Win32HidPlatform : public HidPlatform {
  public:
    Win32HidPlatform();
    ~Win32HidPlatform() override;

    void BeginEnumeration() override;
    bool InterfacePath(uint32_t index, std::string& path) override;
    void EndEnumeration() override;
    bool OpenDeviceHandle(const std::string& path) override;
    void CloseDeviceHandle() override;
    bool GetAttributes(uint16_t& vendorId, uint16_t& productId) override;
    bool GetManufacturerString(uint16_t (&units)[kDeviceStringUnits]) override;
    bool GetProductString(uint16_t (&units)[kDeviceStringUnits]) override;
    HidResult OpenHandles(const std::string& path) override;
    void Close() override;
    HidResult WriteOutput(const uint8_t* buffer, uint32_t count, uint32_t timeoutMs) override;
    bool SetFeature(ReportBuffer& buffer) override;
    bool GetFeature(ReportBuffer& buffer) override;
    HidResult ReadInput(ReportBuffer& buffer, int& count, uint32_t timeoutMs, Clock* wake) override;
    bool ReadEndsAtWake(Clock& wake) override;
    uint32_t LastSystemError() const override { return lastError; }

    // How long a close waits for a pending read to end after its cancel. A driver
    // normally ends a cancelled read at once; one that holds it past its cancel has the
    // read given up, its record kept until the system ends it (TransferRecordsWin32.h).
    static constexpr DWORD kReadCancelWaitMs = 20;

  private:
    struct HidLibrary;

    // Keeps GetLastError of a failed call; returns false for the caller's convenience.
    bool Failed();
    void ReturnRecords();
    // Cancels the read pending on readHandle, if any, and waits a bounded time for it to
    // end; one that does not is given up.
    void LetGoOfRead();

    std::unique_ptr<HidLibrary> hidLibrary;
    HANDLE deviceHandle = INVALID_HANDLE_VALUE;
    HANDLE readHandle = INVALID_HANDLE_VALUE;
    HANDLE writeHandle = INVALID_HANDLE_VALUE;
    TransferRecord* write = nullptr;  // the writes' record; null after one was given up
    // The reads' record, the system's reads land in its bytes. One read is kept pending
    // from call to call, as a report may come at any time: a read that is waited for
    // and not ended is not cancelled but waited for again by the next call, so no report
    // is lost to a cancel. Taken at the first read; null again after a read was given
    // up at a close.
    TransferRecord* read = nullptr;
    bool readPending = false;
    GUID hidGuid{};
    HDEVINFO interfaces = INVALID_HANDLE_VALUE;
    DWORD lastError = 0;
};
