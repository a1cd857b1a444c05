#include "worker/Display.h"

#include <cstring>

namespace {

using namespace handset;

// One position of the LCD, and the letters of its segments:
//
//      aaa
//     f   b
//      ggg
//     e   c
//      ddd   .   <- the position's indicator (a weekday, a clock mark or nothing)
enum Segment : uint8_t {
    kA = 1 << 0,
    kB = 1 << 1,
    kC = 1 << 2,
    kD = 1 << 3,
    kE = 1 << 4,
    kF = 1 << 5,
    kG = 1 << 6,
};
constexpr int kSegments = 7;

// The font: the segments lit for each character that has a pattern. Every other
// character (the space, letters, '+', '*', '#') leaves its position dark.
struct Glyph {
    char character;
    uint8_t segments;
};
constexpr Glyph kFont[] = {
    {'-', kG},
    {'0', kA | kB | kC | kD | kE | kF},
    {'1', kB | kC},
    {'2', kA | kB | kD | kE | kG},
    {'3', kA | kB | kC | kD | kG},
    {'4', kB | kC | kF | kG},
    {'5', kA | kC | kD | kF | kG},
    {'6', kA | kC | kD | kE | kF | kG},
    {'7', kA | kB | kC},
    {'8', kA | kB | kC | kD | kE | kF | kG},
    {'9', kA | kB | kC | kD | kF | kG},
    {'_', kD},
};

// The wiring of one line of the LCD: which byte each position is, and which bit of it
// each segment a to g and the indicator drive.
struct LineWiring {
    int firstByte;
    int step;  // from one position to the next
    uint8_t segmentBit[kSegments];
    uint8_t indicatorBit;
};

// clang-format off
//                                                 a     b     c     d     e     f     g   indicator
constexpr LineWiring kDateLine{kDateLineByte, +1,     {0x08, 0x04, 0x02, 0x10, 0x20, 0x80, 0x40}, 0x01};
constexpr LineWiring kNumberLine{kNumberLineByte, -1, {0x80, 0x40, 0x20, 0x01, 0x02, 0x08, 0x04}, 0x10};
// clang-format on

const LineWiring& WiringOf(GlyphOrder order) {
    return order == GlyphOrder::Plain ? kDateLine : kNumberLine;
}

uint8_t SegmentsOf(char character) {
    for (const Glyph& glyph : kFont) {
        if (glyph.character == character) {
            return glyph.segments;
        }
    }
    return 0;
}

// The single indicator segments, and the byte and bit that light each one.
struct Indicator {
    bool LcdContent::*flag;
    int byte;
    uint8_t bit;
};
constexpr Indicator kIndicators[] = {
    {&LcdContent::registered, kIndicatorByte, kRegisteredBit},
    {&LcdContent::numberShown, kIndicatorByte, kNumberShownBit},
    {&LcdContent::tuesday, DateLineByte(0), kDateLine.indicatorBit},
    {&LcdContent::wednesday, DateLineByte(1), kDateLine.indicatorBit},
    {&LcdContent::thursday, DateLineByte(2), kDateLine.indicatorBit},
    {&LcdContent::friday, DateLineByte(3), kDateLine.indicatorBit},
    {&LcdContent::saturday, DateLineByte(4), kDateLine.indicatorBit},
    {&LcdContent::monday, NumberLineByte(9), kNumberLine.indicatorBit},
    {&LcdContent::sunday, NumberLineByte(8), kNumberLine.indicatorBit},
    {&LcdContent::clockMark1, NumberLineByte(7), kNumberLine.indicatorBit},
    {&LcdContent::clockMark2, NumberLineByte(6), kNumberLine.indicatorBit},
};

// Weekday flags by tm_wday, Sunday first.
constexpr bool LcdContent::*kWeekdays[7] = {
    &LcdContent::sunday,   &LcdContent::monday, &LcdContent::tuesday,  &LcdContent::wednesday,
    &LcdContent::thursday, &LcdContent::friday, &LcdContent::saturday,
};

void RenderLine(const LineWiring& line, GlyphOrder order, const char* text, int positions,
                OutputReport& frame) {
    for (int i = 0; i < positions; ++i) {
        const int byte = line.firstByte + line.step * i;
        EncodeGlyph(order, text[i], frame[static_cast<size_t>(byte)]);
    }
}

}  // namespace

void EncodeGlyph(GlyphOrder order, char character, uint8_t& target) {
    const LineWiring& line = WiringOf(order);
    const uint8_t segments = SegmentsOf(character);
    uint8_t bits = 0;
    for (int s = 0; s < kSegments; ++s) {
        if ((segments & (1 << s)) != 0) {
            bits |= line.segmentBit[s];
        }
    }
    // The character's segments replace the old ones; the position's indicator stays.
    target = static_cast<uint8_t>((target & line.indicatorBit) | bits);
}

OutputReport RenderFrame(const LcdContent& content) {
    OutputReport frame{};
    frame[0] = kFrameTag;
    frame[1] = kFrameSubTag;
    RenderLine(kDateLine, GlyphOrder::Plain, content.date, kDatePositions, frame);
    RenderLine(kNumberLine, GlyphOrder::Swapped, content.digits, kNumberPositions, frame);
    for (const Indicator& indicator : kIndicators) {
        if (content.*indicator.flag) {
            frame[static_cast<size_t>(indicator.byte)] |= indicator.bit;
        }
    }
    return frame;
}

OutputReport BlankFrame() {
    return RenderFrame(LcdContent{});
}

OutputReport RingReport(int ringState) {
    OutputReport report{};
    report[0] = kRingTag;
    report[1] = ringState != 0 ? kRingerOn : kRingerOff;
    report[2] = kRingSubTag;
    return report;
}

LcdContent ClockContent(const std::tm* localTime, bool registered) {
    LcdContent content{};
    if (localTime == nullptr ||
        std::strftime(content.date, sizeof(content.date), "%m-%d", localTime) !=
            sizeof(content.date) - 1 ||
        std::strftime(content.digits, sizeof(content.digits), "    %H%M%S", localTime) !=
            sizeof(content.digits) - 1) {
        // No calendar time: dashes rather than stale or random digits.
        std::memcpy(content.date, "-----", sizeof(content.date));
        std::memcpy(content.digits, "    ------", sizeof(content.digits));
        localTime = nullptr;
    }
    content.clockMark1 = true;
    content.clockMark2 = true;
    if (localTime != nullptr && localTime->tm_wday >= 0 && localTime->tm_wday <= 6) {
        content.*kWeekdays[localTime->tm_wday] = true;
    }
    content.registered = registered;
    return content;
}

LcdContent NumberContent(const char* text, bool registered) {
    LcdContent content{};
    for (int i = 0; i < kNumberPositions && text[i] != '\0'; ++i) {
        content.digits[i] = text[i];
    }
    content.numberShown = true;
    content.registered = registered;
    return content;
}
