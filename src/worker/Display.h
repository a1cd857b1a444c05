// The output side of the worker: what the LCD shows and when, the 7-segment glyphs,
// and the bytes of the display frame and the ring report.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>

class Clock;
class HidDevice;

constexpr int kOutputPayload = 33;
using OutputReport = std::array<uint8_t, kOutputPayload>;

struct LcdContent {
    char date[6];     // date line: 5 characters and a terminator
    char digits[11];  // number line: 10 characters and a terminator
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

enum GlyphOrder : int {
    PlainOrder = 0,    // the date line's wiring
    SwappedOrder = 1,  // the number line's wiring: the two 4-bit halves exchanged
};

// Writes the character's segments into target and keeps the target's indicator bit.
void EncodeGlyph(int order, char character, uint8_t& target);

OutputReport RenderFrame(const LcdContent& content);

// Every segment and indicator dark: the frame written when the worker stops.
OutputReport BlankFrame();

OutputReport RingReport(int ringState);

// The clock while no call is on. A null time (no calendar time to be had) shows dashes
// in place of the digits and no weekday.
LcdContent ClockContent(const std::tm* localTime, bool registered);

// The number line showing the first 10 characters of text.
LcdContent NumberContent(const char* text, bool registered);

// The display stage: writes a frame when one is due. 0 when nothing was written or the
// write succeeded, else the write's result.
int UpdateDisplay(HidDevice& device, uint32_t tickCount, Clock& clock);

// The ring stage: writes the ring report when ringState has changed. 0 when nothing was
// written or the write succeeded, else the write's result.
int UpdateRing(HidDevice& device, Clock& clock);
