// The output side of the handset, as pure functions: what the LCD is to show, the
// 7-segment glyphs, and the bytes of the display frame and the ring report, encoded with
// the tables of LcdMap.h. When a frame is due and the writing are the worker loop's.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>

#include "worker/HandsetProtocol.h"
#include "worker/LcdMap.h"

using OutputReport = std::array<uint8_t, handset::kOutputPayload>;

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
