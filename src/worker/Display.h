// The output side of the handset, as pure functions: what the LCD is to show, the
// 7-segment glyphs, and the bytes of the display frame and the ring report. When a
// frame is due and the writing are the worker loop's.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>

#include "worker/HandsetProtocol.h"

using OutputReport = std::array<uint8_t, handset::kOutputPayload>;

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

// The two wirings of the LCD's positions.
enum class GlyphOrder {
    Plain,    // the date line
    Swapped,  // the number line: the plain byte with its two 4-bit halves exchanged
};

// Writes the character's segments into target and keeps the target's indicator bit.
void EncodeGlyph(GlyphOrder order, char character, uint8_t& target);

OutputReport RenderFrame(const LcdContent& content);

// Every segment and indicator dark: the frame written when the worker stops.
OutputReport BlankFrame();

OutputReport RingReport(int ringState);

// The clock while no call is on. A null time (no calendar time to be had) shows dashes
// in place of the digits and no weekday.
LcdContent ClockContent(const std::tm* localTime, bool registered);

// The number line showing the first 10 characters of text.
LcdContent NumberContent(const char* text, bool registered);
