// What the HID access needs to know of a device's report descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether the descriptor gives its reports ids (a Report ID item): the system then hands
// over each report with its id first, where an unnumbered device's come without one on
// Linux. A descriptor cut off in the middle of an item is read as far as it goes.
bool ReportsAreNumbered(const uint8_t* descriptor, size_t size);
