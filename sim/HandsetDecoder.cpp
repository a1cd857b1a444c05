// Written from the handset's point of view: which segments of each position light up,
// and which indicator segments. It keeps its own tables, never the encoder's.
#include "sim/HandsetDecoder.h"

#include <cstring>

namespace {

// Segment letters to the bit that drives them, for the two wirings of the LCD.
struct Wiring {
    // One single-bit mask per segment. The constants below fill these by position, so changing the
    // order here rewires both lines.
    uint8_t a, b, c, d, e, f, g, indicator;
};
constexpr Wiring kDateLineWiring{0x08, 0x04, 0x02, 0x10, 0x20, 0x80, 0x40, 0x01};
// The same character needs different bytes on the two lines: '1' lights b and c, which is 0x04 +
// 0x02 = 0x06 on the date line but 0x40 + 0x20 = 0x60 here.
constexpr Wiring kNumberLineWiring{0x80, 0x40, 0x20, 0x01, 0x02, 0x08, 0x04, 0x10};

struct Shape {
    char character;
    const char* segments;
};

// Each character needs a segment set of its own, since ReadSegments returns the first match. The
// order of letters within a string does not matter.
constexpr Shape kShapes[] = {
    {'0', "abcdef"}, {'1', "bc"},  {'2', "abdeg"},   {'3', "abcdg"},  {'4', "bcfg"}, {'5', "acdfg"},
    {'6', "acdefg"}, {'7', "abc"}, {'8', "abcdefg"}, {'9', "abcdfg"}, {'-', "g"},    {'_', "d"},
};

// The segments a position's byte lights, as a SegmentBit mask; its indicator bit is
// not one of them.
uint8_t LitSegments(const Wiring& wiring, uint8_t byte) {
    // Listed from a to g so that the index equals the bit number in SegmentBit: index 0 becomes
    // kSegmentA, index 6 kSegmentG.
    const uint8_t wire[] = {wiring.a, wiring.b, wiring.c, wiring.d, wiring.e, wiring.f, wiring.g};
    uint8_t lit = 0;
    for (int segment = 0; segment < 7; ++segment) {
        if ((byte & wire[segment]) != 0) {
            lit |= static_cast<uint8_t>(1u << segment);
        }
    }
    return lit;
}

// Turns letters into a SegmentBit mask: "bc" gives 0x02 | 0x04 = 0x06. The letters must be a to g.
uint8_t ShapeSegments(const char* segments) {
    uint8_t mask = 0;
    for (const char* s = segments; *s != '\0'; ++s) {
        mask |= static_cast<uint8_t>(1u << (*s - 'a'));
    }
    return mask;
}

// Only an exact match counts: a '8' with one segment missing reads as the character that remains,
// or as '?' if there is none.
char ReadSegments(uint8_t lit) {
    if (lit == 0) {
        return ' ';
    }
    for (const Shape& shape : kShapes) {
        if (ShapeSegments(shape.segments) == lit) {
            return shape.character;
        }
    }
    return '?';
}

// With a null flag the weekday is used as an array index, so such a row needs a weekday from 0 to
// 6.
struct IndicatorSegment {
    int byte;
    uint8_t bit;
    bool HandsetView::*flag;
    int weekday;  // Sunday 0; -1 when the segment is not a weekday
    const char* name;
};

// Byte numbers count from the start of the payload. Bytes 18 to 26 also carry character segments,
// and the bit named here is the one their line's wiring leaves to the indicator. Byte 17 holds two
// indicators and no character.
constexpr IndicatorSegment kIndicators[] = {
    {23, 0x10, nullptr, 1, "mon"},
    {18, 0x01, nullptr, 2, "tue"},
    {19, 0x01, nullptr, 3, "wed"},
    {20, 0x01, nullptr, 4, "thu"},
    {21, 0x01, nullptr, 5, "fri"},
    {22, 0x01, nullptr, 6, "sat"},
    {24, 0x10, nullptr, 0, "sun"},
    {25, 0x10, &HandsetView::clockMark1, -1, "clock1"},
    {26, 0x10, &HandsetView::clockMark2, -1, "clock2"},
    {17, 0x10, &HandsetView::registered, -1, "registered"},
    {17, 0x01, &HandsetView::numberShown, -1, "number"},
};

constexpr int kFrameBytes = 33;

}  // namespace

// The length is checked before any byte is read. A short or unknown payload leaves the view at its
// defaults, of kind Other; bytes beyond the expected length are ignored.
HandsetView DecodeReport(const uint8_t* payload, int length) {
    HandsetView view;
    if (length >= kFrameBytes && payload[0] == 0x03 && payload[1] == 0x11) {
        view.kind = HandsetView::Kind::Display;
        for (int i = 0; i < HandsetView::kDatePositions; ++i) {
            view.dateSegments[i] = LitSegments(kDateLineWiring, payload[18 + i]);
            view.date.push_back(ReadSegments(view.dateSegments[i]));
        }
        for (int i = 0; i < HandsetView::kNumberPositions; ++i) {
            // The number line is stored backwards: the first position is in byte 32 and the tenth
            // in byte 23.
            view.digitSegments[i] = LitSegments(kNumberLineWiring, payload[32 - i]);
            view.digits.push_back(ReadSegments(view.digitSegments[i]));
        }
        for (const IndicatorSegment& indicator : kIndicators) {
            const bool lit = (payload[indicator.byte] & indicator.bit) != 0;
            if (indicator.flag != nullptr) {
                view.*indicator.flag = lit;
            } else {
                view.weekdays[indicator.weekday] = lit;
            }
        }
        // Starts after the two marker bytes, which are nonzero in every display frame. All later
        // bytes count, including 2 to 16, which nothing else here decodes.
        view.blank = true;
        for (int i = 2; i < kFrameBytes; ++i) {
            view.blank = view.blank && payload[i] == 0;
        }
    } else if (length >= 3 && payload[0] == 0x01 && payload[2] == 0x11) {
        view.kind = HandsetView::Kind::Ring;
        view.ringerOn = payload[1] != 0;
    }
    return view;
}

// The lights follow the order of kIndicators, which therefore also sets the order of names in
// DescribeReport. The names point to string literals and stay valid after the view is gone.
std::vector<IndicatorLight> IndicatorLights(const HandsetView& view) {
    std::vector<IndicatorLight> lights;
    for (const IndicatorSegment& indicator : kIndicators) {
        lights.push_back({indicator.name, indicator.flag != nullptr
                                              ? view.*indicator.flag
                                              : view.weekdays[indicator.weekday]});
    }
    return lights;
}

std::string DescribeReport(const HandsetView& view) {
    switch (view.kind) {
        case HandsetView::Kind::Ring:
            return view.ringerOn ? "ring on" : "ring off";
        case HandsetView::Kind::Other:
            return "other";
        case HandsetView::Kind::Display:
            break;
    }
    if (view.blank) {
        return "display blank";
    }
    std::string text = "display date='" + view.date + "' digits='" + view.digits + "' lit=";
    // Still true after the loop when no indicator was lit, which is what selects "none".
    bool first = true;
    for (const IndicatorLight& light : IndicatorLights(view)) {
        if (light.lit) {
            text += first ? "" : ",";
            text += light.name;
            first = false;
        }
    }
    if (first) {
        text += "none";
    }
    return text;
}
