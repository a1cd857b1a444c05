#include "worker/Display.h"

#include <cstring>
#include <mutex>

#include "hid/HidDevice.h"
#include "plugin/Log.h"
#include "worker/Clock.h"
#include "worker/PhoneState.h"

namespace {

// Segment bits of one position in plain order.
constexpr uint8_t kA = 0x08, kB = 0x04, kC = 0x02, kD = 0x10, kE = 0x20, kF = 0x80, kG = 0x40;

constexpr char kFirstGlyph = '-';

// The indicator bit of a position, in each order.
constexpr uint8_t kPlainIndicator = 0x01;
constexpr uint8_t kSwappedIndicator = 0x10;

// One entry per character from '-' (0x2D) to '_' (0x5F), plain order.
constexpr uint8_t glyphTable[] = {
    /* - */ kG,
    /* . */ 0,
    /* / */ 0,
    /* 0 */ kA | kB | kC | kD | kE | kF,
    /* 1 */ kB | kC,
    /* 2 */ kA | kB | kD | kE | kG,
    /* 3 */ kA | kB | kC | kD | kG,
    /* 4 */ kB | kC | kF | kG,
    /* 5 */ kA | kC | kD | kF | kG,
    /* 6 */ kA | kC | kD | kE | kF | kG,
    /* 7 */ kA | kB | kC,
    /* 8 */ kA | kB | kC | kD | kE | kF | kG,
    /* 9 */ kA | kB | kC | kD | kF | kG,
    /* : to @ */ 0,
    0,
    0,
    0,
    0,
    0,
    0,
    /* A to Z */ 0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    /* [ to ^ */ 0,
    0,
    0,
    0,
    /* _ */ kD,
};
static_assert(sizeof(glyphTable) == '_' - kFirstGlyph + 1, "one entry per character '-' to '_'");

struct Indicator {
    bool LcdContent::*flag;
    int byte;
    uint8_t bit;
};

constexpr Indicator kIndicators[] = {
    {&LcdContent::registered, 17, 0x10}, {&LcdContent::numberShown, 17, 0x01},
    {&LcdContent::tuesday, 18, 0x01},    {&LcdContent::wednesday, 19, 0x01},
    {&LcdContent::thursday, 20, 0x01},   {&LcdContent::friday, 21, 0x01},
    {&LcdContent::saturday, 22, 0x01},   {&LcdContent::monday, 23, 0x10},
    {&LcdContent::sunday, 24, 0x10},     {&LcdContent::clockMark1, 25, 0x10},
    {&LcdContent::clockMark2, 26, 0x10},
};

// Weekday flags by tm_wday, Sunday first.
constexpr bool LcdContent::*kWeekdays[7] = {
    &LcdContent::sunday,   &LcdContent::monday, &LcdContent::tuesday,  &LcdContent::wednesday,
    &LcdContent::thursday, &LcdContent::friday, &LcdContent::saturday,
};

constexpr int kDateByte = 18;
constexpr int kLastNumberByte = 32;
constexpr uint32_t kRingPauseMs = 30;

int Write(HidDevice& device, const OutputReport& report) {
    return device.WriteReport(ReportType::Output, 0, report.data(), kOutputPayload);
}

}  // namespace

void EncodeGlyph(int order, char character, uint8_t& target) {
    const uint8_t index = static_cast<uint8_t>(static_cast<uint8_t>(character) - kFirstGlyph);
    const uint8_t pattern = index < sizeof(glyphTable) ? glyphTable[index] : 0;
    // The character's segments replace the old ones; the position's indicator stays.
    if (order == PlainOrder) {
        target = static_cast<uint8_t>((target & kPlainIndicator) | pattern);
    } else {
        const uint8_t swapped = static_cast<uint8_t>((pattern << 4) | (pattern >> 4));
        target = static_cast<uint8_t>((target & kSwappedIndicator) | swapped);
    }
}

OutputReport RenderFrame(const LcdContent& content) {
    OutputReport frame{};
    frame[0] = 0x03;
    frame[1] = 0x11;
    for (int i = 0; i < 5; ++i) {
        EncodeGlyph(PlainOrder, content.date[i], frame[kDateByte + i]);
    }
    for (int i = 0; i < 10; ++i) {
        EncodeGlyph(SwappedOrder, content.digits[i], frame[kLastNumberByte - i]);
    }
    for (const Indicator& indicator : kIndicators) {
        if (content.*indicator.flag) {
            frame[indicator.byte] |= indicator.bit;
        }
    }
    return frame;
}

OutputReport BlankFrame() {
    return RenderFrame(LcdContent{});
}

OutputReport RingReport(int ringState) {
    OutputReport report{};
    report[0] = 0x01;
    report[1] = ringState != 0 ? 0xFF : 0x00;
    report[2] = 0x11;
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
    for (int i = 0; i < 10 && text[i] != '\0'; ++i) {
        content.digits[i] = text[i];
    }
    content.numberShown = true;
    content.registered = registered;
    return content;
}

int UpdateDisplay(HidDevice& device, uint32_t tickCount, Clock& clock) {
    int callState = 0;
    int registrationState = 0;
    char text[11] = {};  // only what the number line can show is copied
    {
        std::lock_guard<std::mutex> guard(phoneStateLock);
        callState = phoneState.callState;
        const bool due = phoneState.displayDirty || (callState == 0 && (tickCount & 3u) == 0);
        if (!due) {
            return 0;
        }
        // Cleared before the write: a failed write does not bring the flag back.
        phoneState.displayDirty = false;
        phoneState.displayText.copy(text, 10);
        registrationState = phoneState.registrationState;
    }
    const bool registered = registrationState != 0;
    LcdContent content;
    if (callState != 0 || text[0] != '\0') {
        content = NumberContent(text, registered);
    } else {
        std::tm now{};
        content = ClockContent(clock.LocalTime(now) ? &now : nullptr, registered);
    }
    return Write(device, RenderFrame(content));
}

int UpdateRing(HidDevice& device, Clock& clock) {
    int ringState = 0;
    {
        std::lock_guard<std::mutex> guard(phoneStateLock);
        if (!phoneState.ringDirty) {
            return 0;
        }
        // Cleared before the write: a failed write does not bring the flag back.
        phoneState.ringDirty = false;
        ringState = phoneState.ringState;
    }
    CLog::Instance().Print("UpdateRing, ringState = %d", ringState);
    const OutputReport report = RingReport(ringState);
    clock.Sleep(kRingPauseMs);
    const int result = Write(device, report);
    clock.Sleep(kRingPauseMs);
    return result;
}
