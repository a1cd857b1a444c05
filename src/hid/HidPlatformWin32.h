// Win32 HID access: SetupAPI lists the HID interfaces, hid.dll answers the queries and
// feature reports, and three file handles on the device path carry the transfers. Reads
// and writes are overlapped, so that each waits for the device only as long as its
// caller allows.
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
    uint32_t LastSystemError() const override { return lastError; }

  protected:
    // Runs when a read's wait has timed out, just before the read is cancelled: the
    // moment at which a report can still slip in. The Win32 race test subclasses the
    // platform to act here; nothing in the plug-in overrides it.
    virtual void BeforeCancel() {}

  private:
    // Keeps GetLastError of a failed call; returns false for the caller's convenience.
    bool Failed();
    void ReturnWriteRecord();

    HANDLE deviceHandle = INVALID_HANDLE_VALUE;
    HANDLE readHandle = INVALID_HANDLE_VALUE;
    HANDLE writeHandle = INVALID_HANDLE_VALUE;
    HANDLE readEvent = nullptr;
    std::unique_ptr<OVERLAPPED> readOverlapped;
    TransferRecord* write = nullptr;  // the writes' record; null after one was given up
    GUID hidGuid{};
    HDEVINFO interfaces = INVALID_HANDLE_VALUE;
    DWORD lastError = 0;
};
