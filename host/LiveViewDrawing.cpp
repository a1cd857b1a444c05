#include "LiveViewDrawing.h"

#include <string>

#include "LcdPicture.h"
#include "LiveViewKeys.h"

namespace {

// Rows of the view, laid out for an 80 by 24 terminal.
constexpr int kLcdRow = 2;
constexpr int kHostRow = 10;
constexpr int kFeedRow = 13;
constexpr int kIndent = 2;

std::string Title(const LiveScreen& screen) {
    std::string title = "VK-71 stand-in host -- ";
    if (!screen.options.pluginPath.empty()) {
        title += "plug-in " + screen.options.pluginPath;
        if (screen.handset != nullptr) {
            title += std::string(" -- ") + screen.handset->Name();
        }
    } else if (screen.handset == nullptr) {
        title += "real HID";
    } else {
        title += screen.handset->Name();
    }
    return title + (screen.tour ? " -- tour" : "");
}

void DrawHandset(Canvas& canvas, const LiveScreen& screen) {
    const LiveModel::Snapshot& s = screen.model;
    canvas.Put(kLcdRow, 0, "Handset LCD", Ink::Bright);
    if (screen.handset == nullptr) {
        canvas.Put(kLcdRow + 2, kIndent, "(the real handset shows its own LCD)");
        return;
    }
    canvas.Put(kLcdRow + 1, kIndent, "date");
    canvas.Put(kLcdRow + 1, kIndent + LcdPicture::kNumberColumn, "number");
    if (!s.haveFrame) {
        canvas.Put(kLcdRow + 1, kIndent + LcdPicture::kNumberColumn + 8, "(no frame received yet)",
                   Ink::Dim);
    }
    // Drawn from the last frame the handset received: a dark LCD until the first.
    const LcdPicture picture = DrawLcd(s.lcd);
    for (int row = 0; row < LcdPicture::kRows; ++row) {
        canvas.Put(kLcdRow + 2 + row, kIndent, picture.rows[row]);
    }
    int column = kIndent;
    for (const IndicatorLight& label : picture.labels) {
        const std::string name = label.name;
        canvas.Put(kLcdRow + 5, column, name, label.lit ? Ink::Bright : Ink::Dim);
        // A wider gap between the groups: weekdays, clock marks, the call's marks.
        column += static_cast<int>(name.size()) +
                  (name == "sun" || name == "clock2" || name == "registered" ? 3 : 1);
    }
    const HandsetSide& side = screen.handsetSide;
    const int row = kLcdRow + 6;
    canvas.Put(row, kIndent, "ringer");
    canvas.Put(row, kIndent + 7, s.ringing ? " RINGING " : "silent",
               s.ringing ? Ink::Alert : Ink::Normal);
    canvas.Put(row, kIndent + 20, std::string("handset ") + (side.lifted ? "LIFTED" : "on hook"));
    canvas.Put(row, kIndent + 40,
               std::string("USB ") + (side.plugged ? "plugged in" : "UNPLUGGED"));
    if (side.holdingWrites) {
        canvas.Put(row, kIndent + 60, "WRITES HELD", Ink::Alert);
    }
}

void DrawHost(Canvas& canvas, const Softphone& softphone) {
    canvas.Put(kHostRow, 0, "Host", Ink::Bright);
    canvas.Put(kHostRow + 1, kIndent,
               std::string("registered ") + (softphone.Registration() != 0 ? "yes" : "no ") +
                   "   call " + std::to_string(softphone.CallState()) + "   text \"" +
                   softphone.Text() + "\"   ring " + std::to_string(softphone.RingState()));
    canvas.Put(kHostRow + 2, kIndent, "softphone: " + softphone.Status());
}

// The keys, while asked for; the latest log lines and key events that fit, otherwise.
void DrawFeed(Canvas& canvas, const LiveScreen& screen) {
    if (screen.showHelp) {
        for (size_t i = 0; i < sizeof(kHelp) / sizeof(kHelp[0]); ++i) {
            canvas.Put(kFeedRow + static_cast<int>(i), 0, kHelp[i],
                       i == 0 ? Ink::Bright : Ink::Normal);
        }
        return;
    }
    const std::deque<std::string>& feed = screen.model.feed;
    canvas.Put(kFeedRow, 0, "Log lines and key events", Ink::Bright);
    const int room = canvas.Rows() - kFeedRow - 2;
    const int count = static_cast<int>(feed.size());
    const int first = count > room ? count - room : 0;
    for (int i = first; i < count; ++i) {
        canvas.Put(kFeedRow + 1 + i - first, kIndent, feed[static_cast<size_t>(i)]);
    }
}

}  // namespace

void DrawLiveView(Canvas& canvas, const LiveScreen& screen) {
    canvas.Put(0, 0, Title(screen), Ink::Bright);
    DrawHandset(canvas, screen);
    DrawHost(canvas, screen.softphone);
    DrawFeed(canvas, screen);
    canvas.Put(canvas.Rows() - 1, 0, kKeysLine);
}
