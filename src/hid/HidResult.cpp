/*
 * Finds a result code's log text by searching a small constant table.
 */
#include "hid/HidResult.h"

namespace {

struct ResultTextEntry {
    HidResult code;
    const char* text;
};

constexpr ResultTextEntry kResultTexts[] = {
    {HidResult::InvalidParameter, "Invalid parameter"},
    {HidResult::DeviceNotFound, "Device not found"},
    {HidResult::IoError, "Error calling I/O function"},
    {HidResult::Timeout, "Timeout"},
};

}  // namespace

std::string ResultText(int code) {
    for (const ResultTextEntry& entry : kResultTexts) {
        // Compared as plain ints, so a number outside the enum, such as 9, simply matches no
        // entry.
        if (static_cast<int>(entry.code) == code) {
            return entry.text;
        }
    }
    return std::string();
}
