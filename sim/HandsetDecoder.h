// How the VK-71 itself reads the reports it is sent, decoded from their bytes apart from
// the plug-in's encoder, so that tests compare the two.
#pragma once

#include <cstdint>
#include <string>

// What a report tells of the handset, decoded from its bytes without the plug-in's
// encoder. Positions without a known pattern show '?', dark ones ' '.
struct HandsetView {
    enum class Kind { Display, Ring, Other };
    Kind kind = Kind::Other;
    std::string date;    // 5 positions of the date line
    std::string digits;  // 10 positions of the number line, first to tenth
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

// One line that names a decoded report, such as
// "display date=03-06 digits='    090507' lit=wed,clock1,clock2,registered".
std::string DescribeReport(const HandsetView& view);
