// The simulator's virtual handset behind HandsetControl: every call reaches it at once,
// and it hands each report it receives to its listener on the writing thread, so there
// is nothing to wait for.
#include "HandsetControl.h"
#include "sim/VirtualHidBus.h"

namespace {

VirtualHidBus::Operation Simulated(HandsetControl::Operation operation) {
    switch (operation) {
        case HandsetControl::Operation::Open:
            return VirtualHidBus::Operation::Open;
        case HandsetControl::Operation::Write:
            return VirtualHidBus::Operation::Write;
        case HandsetControl::Operation::Read:
            break;
    }
    return VirtualHidBus::Operation::Read;
}

class SimulatedHandset final : public HandsetControl {
  public:
    explicit SimulatedHandset(VirtualHidBus& handset) : handset(handset) {}

    bool SendInput(uint8_t key, uint8_t hook) override {
        handset.SendInput(key, hook);
        return true;
    }
    bool SetKey(uint8_t key) override {
        handset.SetKey(key);
        return true;
    }
    bool SetHook(uint8_t hook) override {
        handset.SetHook(hook);
        return true;
    }
    bool Plug() override {
        handset.Plug();
        return true;
    }
    bool Unplug() override {
        handset.Unplug();
        return true;
    }
    bool FailOnce(Operation operation) override {
        handset.FailOnce(Simulated(operation));
        return true;
    }
    bool FailAlways(Operation operation) override {
        handset.FailAlways(Simulated(operation));
        return true;
    }
    bool StopFailing() override {
        handset.StopFailing();
        return true;
    }
    bool HoldWrites() override {
        handset.HoldWrites();
        return true;
    }
    bool ReleaseWrites() override {
        handset.ReleaseWrites();
        return true;
    }
    bool HoldingWrites(bool& holding) override {
        holding = handset.HoldingWrites();
        return true;
    }
    std::string Error() const override { return std::string(); }
    const char* Name() const override { return "virtual handset"; }

  private:
    VirtualHidBus& handset;
};

}  // namespace

std::unique_ptr<HandsetControl> VirtualHandsetControl(VirtualHidBus& handset) {
    return std::make_unique<SimulatedHandset>(handset);
}
