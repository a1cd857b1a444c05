#include "worker/Display.h"

#include <cstring>

namespace {

using namespace handset;
using namespace lcd;

const LineWiring& WiringOf(GlyphOrder order) {
    return order == GlyphOrder::Plain ? kDateLine : kNumberLine;
}

// A character that the font lacks gives 0, which leaves its position dark.
uint8_t SegmentsOf(char character) {
    for (const Glyph& glyph : kFont) {
        if (glyph.character == character) {
            return glyph.segments;
        }
    }
    return 0;
}

// Weekday flags by tm_wday, Sunday first.
constexpr bool LcdContent::*kWeekdays[7] = {
    &LcdContent::sunday,   &LcdContent::monday, &LcdContent::tuesday,  &LcdContent::wednesday,
    &LcdContent::thursday, &LcdContent::friday, &LcdContent::saturday,
};

// A line's glyph order decides its wiring, so the one cannot disagree with the other.
void RenderLine(GlyphOrder order, const char* text, int positions, OutputReport& frame) {
    const LineWiring& line = WiringOf(order);
    for (int i = 0; i < positions; ++i) {
        EncodeGlyph(order, text[i], frame[static_cast<size_t>(ByteOf(line, i))]);
    }
}

}  // namespace

void EncodeGlyph(GlyphOrder order, char character, uint8_t& target) {
    const LineWiring& line = WiringOf(order);
    const uint8_t segments = SegmentsOf(character);
    uint8_t bits = 0;
    // Segments 0x05, for example, set segmentBit[0] and segmentBit[2] of the line.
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
    RenderLine(GlyphOrder::Plain, content.date, kDatePositions, frame);
    RenderLine(GlyphOrder::Swapped, content.digits, kNumberPositions, frame);
    for (const IndicatorWiring& indicator : kIndicators) {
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

// 5 March, 14:07:09 gives "03-05" and "    140709"; a result that does not fill its array up to
// the terminator counts as no time.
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
        // Skips the weekday too when a time was given but could not be formatted.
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
    // The index is tested first, so a text of ten or more characters is not read past the tenth.
    for (int i = 0; i < kNumberPositions && text[i] != '\0'; ++i) {
        content.digits[i] = text[i];
    }
    content.numberShown = true;
    content.registered = registered;
    return content;
}
