// The handset's LCD drawn in text as it looks, from what the handset was sent (decoded
// by the simulator's own reading of the frame, never from the plug-in's state): the
// date line's 5 positions and the number line's 10 as seven-segment digits three rows
// high, built from the segments lit, and each indicator as a label that is lit or dark.
#pragma once

#include <string>
#include <vector>

#include "sim/HandsetDecoder.h"

struct LcdPicture {
    static constexpr int kRows = 3;
    static constexpr int kPositionWidth = 3;  // columns of one position, a blank between two
    static constexpr int kNumberColumn = 24;  // where the number line starts in each row

    // The date line, then the number line from column kNumberColumn; a position with no
    // segment lit is blank.
    std::string rows[kRows];
    // Monday to Sunday, the two clock marks, registered, number.
    std::vector<IndicatorLight> labels;
};

// view: a display frame as the handset reads it. The two clock marks are drawn as the
// colons between the clock's hours, minutes and seconds.
LcdPicture DrawLcd(const HandsetView& view);

// An indicator's label as plain text shows it: in capitals when lit, so that the picture
// says which are lit without colour or brightness.
std::string LabelText(const IndicatorLight& label);

// The picture in plain text: the line names, the three rows and the labels, each group of
// them (weekdays, clock marks, the call's marks) apart.
std::vector<std::string> LcdText(const HandsetView& view);
