#include "hid/HidPlatform.h"

namespace {

class SystemSource final : public HidPlatformSource {
  public:
    std::unique_ptr<HidPlatform> CreatePlatform() override { return CreateSystemHidPlatform(); }
};

SystemSource systemSource;

}  // namespace

HidPlatformSource& SystemHidPlatforms() {
    return systemSource;
}
