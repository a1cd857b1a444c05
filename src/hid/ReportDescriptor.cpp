#include "hid/ReportDescriptor.h"

namespace {

constexpr uint8_t kLongItem = 0xFE;
// A short item's prefix: tag (4 bits), type (2 bits), size code (2 bits). Report ID is
// the global item of tag 8.
constexpr uint8_t kReportIdPrefix = 0x84;
constexpr uint8_t kTagAndTypeMask = 0xFC;

}  // namespace

bool ReportsAreNumbered(const uint8_t* descriptor, size_t size) {
    size_t at = 0;
    while (at < size) {
        const uint8_t prefix = descriptor[at];
        if (prefix == kLongItem) {
            // Long item: its data size, its tag, then the data.
            if (at + 1 >= size) {
                return false;
            }
            at += 3 + static_cast<size_t>(descriptor[at + 1]);
            continue;
        }
        if ((prefix & kTagAndTypeMask) == kReportIdPrefix) {
            return true;
        }
        const size_t dataSize = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
        at += 1 + dataSize;
    }
    return false;
}
