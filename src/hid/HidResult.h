// The result of every HID operation, and its text for log lines.
#pragma once

#include <string>

enum class HidResult : int {
    Ok = 0,
    InvalidParameter = 1,  // a report type the operation doesn't take, or a bad length
    DeviceNotFound = 2,    // no present interface passed the tests of Open
    IoError = 3,           // a platform call failed
    Timeout = 4,           // no input report within the time-out
    EventError = 5,        // the read event could not be created
};

// The log text of a result code; empty for 0, 5 and any unknown code.
std::string ResultText(int code);
inline std::string ResultText(HidResult result) {
    return ResultText(static_cast<int>(result));
}
