// Frames and reports as pure functions, checked by the handset's own decoder.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/HandsetDecoder.h"
#include "worker/Display.h"

namespace {

// The report's byte 0 is the command (0x03 or 0x01), with no report id before it, so it goes to
// the decoder whole and the byte indices in these tests are the decoder's own.
HandsetView Decode(const OutputReport& report) {
    return DecodeReport(report.data(), static_cast<int>(report.size()));
}

// Takes the year and month as people write them and applies tm's offsets: 2024 becomes 124, March
// becomes 2. The weekday counts from Sunday as 0 and is stored unchecked against the date, so a
// caller must pass a matching one, or can pass a bad one on purpose.
std::tm Calendar(int year, int month, int day, int hour, int minute, int second, int weekday) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_wday = weekday;
    return t;
}

TEST(DisplayFrame, NumberTexts) {
    const struct {
        const char* label;
        const char* text;
        bool registered;
        const char* digits;  // as the handset shows them
    } cases[] = {
        {"ten digits, letters dropped", "0123456789AB", false, "0123456789"},
        {"plus and space dark", "+12 3-4_5", false, " 12 3-4_5 "},
        {"letters, lower case, star, hash", "AbcXyz*#", false, "          "},
        {"empty during a call", "", true, "          "},
        {"short text", "555", true, "555       "},
    };
    // Each text goes through render and decode, so the expected digits are always ten characters:
    // a shorter text is filled with spaces on the right, and a character with no glyph reads back
    // as a space.
    for (const auto& c : cases) {
        const HandsetView view = Decode(RenderFrame(NumberContent(c.text, c.registered)));
        EXPECT_EQ(view.kind, HandsetView::Kind::Display) << c.label;
        EXPECT_EQ(view.digits, c.digits) << c.label;
        EXPECT_EQ(view.date, "     ") << c.label;
        EXPECT_TRUE(view.numberShown) << c.label;
        EXPECT_EQ(view.registered, c.registered) << c.label;
        EXPECT_FALSE(view.clockMark1 || view.clockMark2) << c.label;
        for (bool day : view.weekdays) {
            EXPECT_FALSE(day) << c.label << ": no weekday with a number";
        }
    }
}

// Pins the raw bytes, which a round trip through the decoder would not show. The number line runs
// backwards: character i sits in byte 32 - i, so the tenth is in byte 23.
TEST(DisplayFrame, NumberLineBytes) {
    const OutputReport frame = RenderFrame(NumberContent("0123456789", true));
    EXPECT_EQ(frame[0], 0x03);
    EXPECT_EQ(frame[1], 0x11);
    EXPECT_EQ(frame[17], 0x11) << "registered and number indicators";
    EXPECT_EQ(frame[32], 0xEB) << "the first character, '0', swapped";
    EXPECT_EQ(frame[31], 0x60) << "'1'";
    EXPECT_EQ(frame[23], 0xED) << "the tenth, '9'";
    for (int i = 2; i <= 16; ++i) {
        EXPECT_EQ(frame[i], 0) << i;
    }
    const OutputReport dark = RenderFrame(NumberContent("", false));
    // Without registration only the number indicator 0x01 is left of the 0x11 above, so 0x10 is
    // the registered one.
    EXPECT_EQ(dark[17], 0x01);
    for (int i = 18; i <= 32; ++i) {
        EXPECT_EQ(dark[i], 0) << i;
    }
}

TEST(DisplayFrame, ClockOnWednesdaySixthOfMarch) {
    const std::tm t = Calendar(2024, 3, 6, 9, 5, 7, 3);
    const LcdContent content = ClockContent(&t, false);
    EXPECT_STREQ(content.date, "03-06");
    EXPECT_STREQ(content.digits, "    090507");
    const OutputReport frame = RenderFrame(content);
    const uint8_t expected[23] = {
        0x03, 0x11, 0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x00,                          // no indicator in byte 17
        0xBE, 0x5F, 0x40, 0xBE, 0xFA,  // 0, 3 with wednesday, -, 0, 6
    };
    // Number line from byte 32 backwards: four dark, then 0 9, 0 5 (marks), 0 7.
    const uint8_t numberLine[10] = {0, 0, 0, 0, 0xEB, 0xED, 0xEB, 0xAD, 0xEB, 0xE0};
    // The marks share a byte with a digit: the '0' of the minutes in byte 26 becomes 0xEB | 0x10 =
    // 0xFB, and the '5' in byte 25 becomes 0xAD | 0x10 = 0xBD.
    for (int i = 0; i < 10; ++i) {
        const uint8_t marks = (32 - i == 25 || 32 - i == 26) ? 0x10 : 0;
        EXPECT_EQ(frame[32 - i], numberLine[i] | marks) << "byte " << 32 - i;
    }
    EXPECT_EQ(0, std::memcmp(frame.data(), expected, sizeof(expected))) << "bytes 0 to 22";
    // The date line uses the plain order, whose spare bit is 0x01: 0x5E for '3' plus the Wednesday
    // bit gives 0x5F.
    EXPECT_EQ(frame[19], 0x5F);

    const HandsetView view = Decode(frame);
    EXPECT_EQ(view.date, "03-06");
    EXPECT_EQ(view.digits, "    090507");
    EXPECT_TRUE(view.clockMark1 && view.clockMark2);
    EXPECT_TRUE(view.weekdays[3]);
    EXPECT_FALSE(view.numberShown);
}

TEST(DisplayFrame, ExactlyOneWeekday) {
    for (int weekday = 0; weekday < 7; ++weekday) {
        // 3 March 2024 was a Sunday, so day 3 + weekday keeps date and weekday in step up to
        // Saturday the 9th.
        const std::tm t = Calendar(2024, 3, 3 + weekday, 23, 59, 59, weekday);
        const HandsetView view = Decode(RenderFrame(ClockContent(&t, true)));
        for (int day = 0; day < 7; ++day) {
            EXPECT_EQ(view.weekdays[day], day == weekday)
                << "weekday " << weekday << " day " << day;
        }
        EXPECT_TRUE(view.registered);
        EXPECT_EQ(view.digits, "    235959");
    }
    std::tm odd = Calendar(2024, 3, 3, 0, 0, 0, 7);
    const HandsetView none = Decode(RenderFrame(ClockContent(&odd, false)));
    for (bool day : none.weekdays) {
        EXPECT_FALSE(day) << "a weekday outside 0 to 6 lights none";
    }
}

TEST(DisplayFrame, ClockWithoutCalendarTimeShowsDashes) {
    // A null time still gives a clock frame: dashes replace the digits, while the four leading
    // dark places stay.
    const HandsetView view = Decode(RenderFrame(ClockContent(nullptr, false)));
    EXPECT_EQ(view.date, "-----");
    EXPECT_EQ(view.digits, "    ------");
    for (bool day : view.weekdays) {
        EXPECT_FALSE(day);
    }
}

TEST(DisplayFrame, BlankFrameAndRingReports) {
    const OutputReport blank = BlankFrame();
    EXPECT_EQ(blank[0], 0x03);
    EXPECT_EQ(blank[1], 0x11);
    // Byte 17 is zero too, which sets a blank frame apart from a number frame with empty text,
    // where the number indicator stays lit.
    for (int i = 2; i < handset::kOutputPayload; ++i) {
        EXPECT_EQ(blank[i], 0) << i;
    }
    EXPECT_TRUE(Decode(blank).blank);

    const struct {
        int state;
        uint8_t byte1;
    } rings[] = {{1, 0xFF}, {-7, 0xFF}, {0, 0x00}};
    // Any nonzero state rings, negative ones included. The expected report starts zeroed, so the
    // comparison also proves that every byte after the third is 0.
    for (const auto& r : rings) {
        const OutputReport report = RingReport(r.state);
        OutputReport expected{};
        expected[0] = 0x01;
        expected[1] = r.byte1;
        expected[2] = 0x11;
        EXPECT_EQ(report, expected) << r.state;
        EXPECT_EQ(Decode(report).ringerOn, r.state != 0);
    }
}

// The target byte is both input and output: the glyph replaces seven segment bits and the eighth,
// an indicator, survives. That bit is 0x01 in plain order and 0x10 in swapped order, where the two
// halves of the byte trade places ('0' is 0xBE plain, 0xEB swapped). So '-' over 0xFF gives 0x40 |
// 0x01 = 0x41.
TEST(DisplayFrame, EncodeGlyphKeepsTheIndicatorBit) {
    const struct {
        const char* label;
        GlyphOrder order;
        char character;
        uint8_t before;
        uint8_t after;
    } cases[] = {
        {"plain 8 over indicator", GlyphOrder::Plain, '8', 0x01, 0xFF},
        {"plain '-' clears the old segments", GlyphOrder::Plain, '-', 0xFF, 0x41},
        {"swapped 8 over indicator", GlyphOrder::Swapped, '8', 0x10, 0xFF},
        {"swapped underscore", GlyphOrder::Swapped, '_', 0x00, 0x01},
        {"a space is dark, its old segments cleared", GlyphOrder::Plain, ' ', 0xFE, 0x00},
        {"'`', which has no glyph, is dark", GlyphOrder::Plain, '`', 0x01, 0x01},
        {"high byte is dark", GlyphOrder::Swapped, static_cast<char>(0xB0), 0xFF, 0x10},
    };
    for (const auto& c : cases) {
        uint8_t target = c.before;
        // The 0xB0 row is a negative value where char is signed, so the glyph lookup must cope
        // with characters below zero as well as above the ASCII range.
        EncodeGlyph(c.order, c.character, target);
        EXPECT_EQ(target, c.after) << c.label;
    }
}

}  // namespace
