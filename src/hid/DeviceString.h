// Device strings as HID delivers them (UTF-16 code units, zero-terminated, in a 512-byte
// buffer), and their 8-bit form for comparison with a filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kDeviceStringUnits = 256;

// Narrows a zero-terminated UTF-16 device string to 8 bits: units below 256 keep their
// value, any other unit becomes '?'. Reads at most capacity units.
std::string NarrowDeviceString(const uint16_t* units, size_t capacity);

// A wide string as a device string: UTF-16 units, so that a character outside the
// basic plane is two units wherever wchar_t holds whole characters (UTF-32). Cut to
// fit the buffer, never in the middle of a pair; always zero-terminated.
void WideToDeviceUnits(const wchar_t* wide, uint16_t (&units)[kDeviceStringUnits]);
