// Any content of the settings file: GetPhoneSettings returns 0 and survives it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plugin/Phone.h"
#include "settings/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = SettingsPath();
    if (path.empty()) {
        std::abort();
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::abort();
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    PhoneSettings settings{12345};
    if (GetPhoneSettings(&settings) != 0) {
        std::abort();
    }
    if (ParseRing(std::string(reinterpret_cast<const char*>(data), size)) != settings.ring) {
        std::abort();  // the file is read whole, as it was written
    }
    return 0;
}
