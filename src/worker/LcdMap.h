// The VK-71's LCD as data: what it can show, the 7-segment font, which byte and bit of
// the display frame drive each segment of each position, and which drive each indicator
// segment. Display.cpp's encoder reads these tables and nothing else restates them; the
// simulator's decoder keeps its own on purpose, so that the tests check the encoder
// against the handset's reading rather than against itself.
#pragma once

#include <cstdint>

#include "worker/HandsetProtocol.h"

// What the LCD is to show: the characters of its two lines and its indicator segments.
struct LcdContent {
    char date[handset::kDatePositions + 1];      // date line and a terminator
    char digits[handset::kNumberPositions + 1];  // number line and a terminator
    bool clockMark1;
    bool clockMark2;
    bool monday;
    bool tuesday;
    bool wednesday;
    bool thursday;
    bool friday;
    bool saturday;
    bool sunday;
    bool registered;
    bool numberShown;
};

namespace lcd {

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
    int firstByte;  // position 0
    int step;       // from one position to the next
    uint8_t segmentBit[kSegments];
    uint8_t indicatorBit;
};

// The date line's positions run up from its first byte, the number line's down; the
// number line's bits are the date line's with the two 4-bit halves of the byte exchanged.
// clang-format off
//                                                          a     b     c     d     e     f     g   indicator
constexpr LineWiring kDateLine{handset::kDateLineByte, +1,     {0x08, 0x04, 0x02, 0x10, 0x20, 0x80, 0x40}, 0x01};
constexpr LineWiring kNumberLine{handset::kNumberLineByte, -1, {0x80, 0x40, 0x20, 0x01, 0x02, 0x08, 0x04}, 0x10};
// clang-format on

// The byte of a position of a line, counted from 0.
constexpr int ByteOf(const LineWiring& line, int position) {
    return line.firstByte + line.step * position;
}

// The single indicator segments, and the byte and bit that light each one.
struct IndicatorWiring {
    bool LcdContent::*flag;
    int byte;
    uint8_t bit;
};
constexpr IndicatorWiring kIndicators[] = {
    {&LcdContent::registered, handset::kIndicatorByte, handset::kRegisteredBit},
    {&LcdContent::numberShown, handset::kIndicatorByte, handset::kNumberShownBit},
    {&LcdContent::tuesday, ByteOf(kDateLine, 0), kDateLine.indicatorBit},
    {&LcdContent::wednesday, ByteOf(kDateLine, 1), kDateLine.indicatorBit},
    {&LcdContent::thursday, ByteOf(kDateLine, 2), kDateLine.indicatorBit},
    {&LcdContent::friday, ByteOf(kDateLine, 3), kDateLine.indicatorBit},
    {&LcdContent::saturday, ByteOf(kDateLine, 4), kDateLine.indicatorBit},
    {&LcdContent::monday, ByteOf(kNumberLine, 9), kNumberLine.indicatorBit},
    {&LcdContent::sunday, ByteOf(kNumberLine, 8), kNumberLine.indicatorBit},
    {&LcdContent::clockMark1, ByteOf(kNumberLine, 7), kNumberLine.indicatorBit},
    {&LcdContent::clockMark2, ByteOf(kNumberLine, 6), kNumberLine.indicatorBit},
};

}  // namespace lcd
