// The framing every HID transfer shares: the report id in byte 0, then at most 64 payload
// bytes, in one buffer of fixed size.
#pragma once

#include <cstdint>

enum class ReportType : uint8_t {
    Input = 0,
    Output = 1,
    Feature = 2,
};

// Bytes of every transfer buffer: the report id and at most 64 payload bytes.
constexpr int kReportBufferSize = 65;
constexpr int kMaxPayload = kReportBufferSize - 1;

using ReportBuffer = uint8_t[kReportBufferSize];
