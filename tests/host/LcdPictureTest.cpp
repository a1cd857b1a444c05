// The live view's picture of the LCD, from frames as the handset receives them. The
// frame's bytes (its 33 payload bytes, the header, the indicators' bytes and bits) are
// written here as numbers on purpose, as the handset has them: the picture is checked
// against the device, not against the plug-in's protocol header or the decoder's tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/LcdPicture.h"

namespace {

// A display frame's payload (without its report id) with the given bytes set.
LcdPicture Draw(const std::vector<std::pair<int, uint8_t>>& bytes) {
    uint8_t payload[33] = {0x03, 0x11};
    for (const auto& byte : bytes) {
        payload[byte.first] = byte.second;
    }
    return DrawLcd(DecodeReport(payload, sizeof(payload)));
}

std::vector<std::string> CellAt(const LcdPicture& picture, int column) {
    std::vector<std::string> cell;
    for (const std::string& row : picture.rows) {
        cell.push_back(row.substr(static_cast<size_t>(column), 3));
    }
    return cell;
}

// Everything outside the cell at column is blank.
bool BlankBeside(const LcdPicture& picture, int column) {
    for (std::string row : picture.rows) {
        row.replace(static_cast<size_t>(column), 3, "   ");
        if (row.find_first_not_of(' ') != std::string::npos) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> LitLabels(const LcdPicture& picture) {
    std::vector<std::string> lit;
    for (const IndicatorLight& label : picture.labels) {
        if (label.lit) {
            lit.emplace_back(label.name);
        }
    }
    return lit;
}

struct PositionCase {
    const char* label;
    int byte;
    uint8_t value;
    int column;  // where the position is drawn
    std::vector<std::string> cell;
};

const PositionCase kPositionCases[] = {
    {"an 8 in the date line's first position", 18, 0xFE, 0, {" _ ", "|_|", "|_|"}},
    {"a 4 in the date line's last position", 22, 0xC6, 16, {"   ", "|_|", "  |"}},
    {"a 2 in the number line's first position", 32, 0xC7, 24, {" _ ", " _|", "|_ "}},
    {"a 7 in the number line's tenth position", 23, 0xE0, 60, {" _ ", "  |", "  |"}},
    {"a dash", 20, 0x40, 8, {"   ", " _ ", "   "}},
    // Patterns that spell nothing show exactly the segments lit.
    {"top and bottom lit on the date line", 18, 0x08 | 0x10, 0, {" _ ", "   ", " _ "}},
    {"top and lower left lit on the number line", 31, 0x80 | 0x02, 28, {" _ ", "   ", "|  "}},
    {"upper right and lower left", 21, 0x04 | 0x20, 12, {"   ", "  |", "|  "}},
    // A position's indicator bit is not one of its segments.
    {"only the indicator bit of a date position", 19, 0x01, 4, {"   ", "   ", "   "}},
    {"only the indicator bit of a number position", 24, 0x10, 56, {"   ", "   ", "   "}},
};

TEST(LcdPicture, EachPositionShowsTheSegmentsLitInItsFrameByte) {
    for (const PositionCase& c : kPositionCases) {
        SCOPED_TRACE(c.label);
        const LcdPicture picture = Draw({{c.byte, c.value}});
        EXPECT_EQ(CellAt(picture, c.column), c.cell);
        EXPECT_TRUE(BlankBeside(picture, c.column));
    }
}

TEST(LcdPicture, AClockFrameReadsAsTheDateAndTheTime) {
    // 03-06 on the date line (Wednesday's mark on its second position), four dark
    // positions and 09.05.07 on the number line (the clock marks on the minute, drawn as
    // the colons), registered.
    const LcdPicture picture = Draw({{17, 0x10},
                                     {18, 0xBE},
                                     {19, 0x5F},
                                     {20, 0x40},
                                     {21, 0xBE},
                                     {22, 0xFA},
                                     {28, 0xEB},
                                     {27, 0xED},
                                     {26, 0xFB},
                                     {25, 0xBD},
                                     {24, 0xEB},
                                     {23, 0xE0}});
    const std::string date[] = {" _   _       _   _ ",  //
                                "| |  _|  _  | | |_ ",  //
                                "|_|  _|     |_| |_|"};
    const std::string number[] = {"                 _   _   _   _   _   _ ",  //
                                  "                | | |_|.| | |_ .| |   |",  //
                                  "                |_|  _|.|_|  _|.|_|   |"};
    for (int row = 0; row < LcdPicture::kRows; ++row) {
        EXPECT_EQ(picture.rows[row].substr(0, 19), date[row]);
        EXPECT_EQ(picture.rows[row].substr(19, 5), "     ");
        EXPECT_EQ(picture.rows[row].substr(LcdPicture::kNumberColumn), number[row]);
    }
    EXPECT_EQ(LitLabels(picture),
              (std::vector<std::string>{"wed", "clock1", "clock2", "registered"}));
}

TEST(LcdPicture, TheBlankFrameIsDarkEverywhere) {
    const LcdPicture picture = Draw({});
    for (const std::string& row : picture.rows) {
        EXPECT_EQ(row.find_first_not_of(' '), std::string::npos) << row;
    }
    EXPECT_TRUE(LitLabels(picture).empty());
    EXPECT_EQ(picture.labels.size(), 11u) << "every indicator has its label, lit or dark";
}

struct IndicatorCase {
    const char* name;
    int byte;
    uint8_t bit;
};

const IndicatorCase kIndicatorCases[] = {
    {"mon", 23, 0x10},    {"tue", 18, 0x01},        {"wed", 19, 0x01},    {"thu", 20, 0x01},
    {"fri", 21, 0x01},    {"sat", 22, 0x01},        {"sun", 24, 0x10},    {"clock1", 25, 0x10},
    {"clock2", 26, 0x10}, {"registered", 17, 0x10}, {"number", 17, 0x01},
};

TEST(LcdPicture, EachIndicatorLightsItsOwnLabelOnly) {
    for (const IndicatorCase& c : kIndicatorCases) {
        SCOPED_TRACE(c.name);
        const LcdPicture picture = Draw({{c.byte, c.bit}});
        EXPECT_EQ(LitLabels(picture), std::vector<std::string>{c.name});
    }
}

// Plain text cannot dim a label: the lit ones are in capitals, so a person reading the
// driver tool's picture or a copy of the view can tell.
TEST(LcdPicture, PlainTextNamesTheLitLabelsInCapitals) {
    uint8_t payload[33] = {0x03, 0x11};
    payload[19] = 0x01;  // wed
    payload[17] = 0x10;  // registered
    const std::vector<std::string> lines = LcdText(DecodeReport(payload, sizeof(payload)));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].substr(0, 4), "date");
    EXPECT_EQ(lines[0].substr(LcdPicture::kNumberColumn), "number");
    EXPECT_EQ(lines[4], "mon tue WED thu fri sat sun   clock1 clock2   REGISTERED   number");
}

}  // namespace
