// A HID access that passes every call on to another: the base of the tests' platforms
// that watch or change one call of the virtual handset's and leave the rest as it is.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "hid/HidPlatform.h"

// Each method makes one call on the wrapped platform and returns its result unchanged, so buffers,
// counts and paths passed by reference are filled in by that platform. The object keeps no state
// of its own besides that pointer, so call order matters only as far as the wrapped platform
// cares. A subclass overrides the call it watches and reaches the wrapped one through this class's
// version.
class ForwardingHidPlatform : public HidPlatform {
  public:
    // Takes ownership; inner must not be null, since no method checks it. In the initialiser,
    // std::move(inner) names the parameter, not the member.
    explicit ForwardingHidPlatform(std::unique_ptr<HidPlatform> inner) : inner(std::move(inner)) {}

    void BeginEnumeration() override { inner->BeginEnumeration(); }
    bool InterfacePath(uint32_t index, std::string& path) override {
        return inner->InterfacePath(index, path);
    }
    void EndEnumeration() override { inner->EndEnumeration(); }
    bool OpenDeviceHandle(const std::string& path) override {
        return inner->OpenDeviceHandle(path);
    }
    void CloseDeviceHandle() override { inner->CloseDeviceHandle(); }
    bool GetAttributes(uint16_t& vendorId, uint16_t& productId) override {
        return inner->GetAttributes(vendorId, productId);
    }
    bool GetManufacturerString(uint16_t (&units)[kDeviceStringUnits]) override {
        return inner->GetManufacturerString(units);
    }
    bool GetProductString(uint16_t (&units)[kDeviceStringUnits]) override {
        return inner->GetProductString(units);
    }
    HidResult OpenHandles(const std::string& path) override { return inner->OpenHandles(path); }
    void Close() override { inner->Close(); }
    HidResult WriteOutput(const uint8_t* buffer, uint32_t count, uint32_t timeoutMs) override {
        return inner->WriteOutput(buffer, count, timeoutMs);
    }
    bool SetFeature(ReportBuffer& buffer) override { return inner->SetFeature(buffer); }
    bool GetFeature(ReportBuffer& buffer) override { return inner->GetFeature(buffer); }
    // wake goes through as it is, null included.
    HidResult ReadInput(ReportBuffer& buffer, int& count, uint32_t timeoutMs,
                        Clock* wake) override {
        return inner->ReadInput(buffer, count, timeoutMs, wake);
    }
    bool ReadEndsAtWake(Clock& wake) override { return inner->ReadEndsAtWake(wake); }
    // A failure that a subclass makes up itself does not show here unless it overrides this too.
    uint32_t LastSystemError() const override { return inner->LastSystemError(); }

  private:
    std::unique_ptr<HidPlatform> inner;
};
