// How the VK-71 itself reads the reports it is sent, decoded from their bytes apart from
// the plug-in's encoder, so that tests compare the two. Its font and wiring are its own on
// purpose, not the tables of worker/LcdMap.h: a fault in those must show as a difference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The segments of one character position, as bits of a mask: a (top), b (upper right),
// c (lower right), d (bottom), e (lower left), f (upper left), g (middle).
enum SegmentBit : uint8_t {
    kSegmentA = 0x01,
    kSegmentB = 0x02,
    kSegmentC = 0x04,
    kSegmentD = 0x08,
    kSegmentE = 0x10,
    kSegmentF = 0x20,
    kSegmentG = 0x40,
};

// What a report tells of the handset, decoded from its bytes without the plug-in's
// encoder. Positions without a known pattern show '?', dark ones ' '.
struct HandsetView {
    // The positions of the LCD's two lines.
    static constexpr int kDatePositions = 5;
    static constexpr int kNumberPositions = 10;

    enum class Kind { Display, Ring, Other };
    Kind kind = Kind::Other;
    std::string date;    // 5 positions of the date line
    std::string digits;  // 10 positions of the number line, first to tenth
    // The segments lit at each position (SegmentBit masks), whatever they spell: the
    // characters above are read from these.
    uint8_t dateSegments[kDatePositions] = {};
    uint8_t digitSegments[kNumberPositions] = {};
    bool registered = false;
    bool numberShown = false;
    bool clockMark1 = false;
    bool clockMark2 = false;
    bool weekdays[7] = {};  // Sunday first
    bool blank = false;     // a display frame with every segment and indicator dark
    bool ringerOn = false;  // for a ring report
};

// payload: the report without its id byte.
HandsetView DecodeReport(const uint8_t* payload, int length);

struct IndicatorLight {
    const char* name;  // "mon" ... "sun", "clock1", "clock2", "registered", "number"
    bool lit;
};

// Every indicator segment of the LCD, Monday to Sunday, the two clock marks, registered
// and number, and whether view shows it lit.
std::vector<IndicatorLight> IndicatorLights(const HandsetView& view);

// One line that names a decoded report, such as
// "display date=03-06 digits='    090507' lit=wed,clock1,clock2,registered".
std::string DescribeReport(const HandsetView& view);
