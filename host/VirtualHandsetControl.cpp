// The simulator's virtual handset behind HandsetControl: every call reaches it at once,
// and it hands each report it receives to its listener on the writing thread, so there
// is nothing to wait for.
#include "HandsetControl.h"
#include "sim/VirtualHidBus.h"

namespace {

// Read leaves the switch and shares the final return, so a value outside the three cases also gets
// an answer instead of running off the end.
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

// Passes each call straight to the bus and answers true without looking at a result, which is why
// Error has nothing to tell. It keeps no copy of the key and hook bytes: setting one of them is
// the bus's own call, not a full input built from a remembered pair.
class SimulatedHandset final : public HandsetControl {
  public:
    explicit SimulatedHandset(VirtualHidBus& bus) : bus(bus) {}

    bool SendInput(uint8_t key, uint8_t hook) override {
        bus.SendInput(key, hook);
        return true;
    }
    bool SetKey(uint8_t key) override {
        bus.SetKey(key);
        return true;
    }
    bool SetHook(uint8_t hook) override {
        bus.SetHook(hook);
        return true;
    }
    bool Plug() override {
        bus.Plug();
        return true;
    }
    bool Unplug() override {
        bus.Unplug();
        return true;
    }
    bool FailOnce(Operation operation) override {
        bus.FailOnce(Simulated(operation));
        return true;
    }
    bool FailAlways(Operation operation) override {
        bus.FailAlways(Simulated(operation));
        return true;
    }
    bool StopFailing() override {
        bus.StopFailing();
        return true;
    }
    bool HoldWrites() override {
        bus.HoldWrites();
        return true;
    }
    bool ReleaseWrites() override {
        bus.ReleaseWrites();
        return true;
    }
    // The state comes back through holding; the return value only says that the question was
    // answered, so true with holding false is an ordinary result.
    bool HoldingWrites(bool& holding) override {
        holding = bus.HoldingWrites();
        return true;
    }
    std::string Error() const override { return std::string(); }
    const char* Name() const override { return "virtual handset"; }

  private:
    // Borrowed, not owned: the bus must outlive this handset.
    VirtualHidBus& bus;
};

}  // namespace

std::unique_ptr<HandsetControl> VirtualHandsetControl(VirtualHidBus& bus) {
    return std::make_unique<SimulatedHandset>(bus);
}
