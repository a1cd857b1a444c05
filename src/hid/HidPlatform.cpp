/*
 * Supplies the shared source of system HID access; each CreatePlatform call makes a new object
 * that the caller owns.
 */
#include "hid/HidPlatform.h"

#include "core/NeverDestroyed.h"

namespace {

class SystemSource final : public HidPlatformSource {
  public:
    std::unique_ptr<HidPlatform> CreatePlatform() override { return CreateSystemHidPlatform(); }
};

NeverDestroyed<SystemSource> systemSource;

}  // namespace

HidPlatformSource& SystemHidSource() {
    return systemSource.Get();
}
