/*
 * Paints one picture of the live view onto a Canvas from a LiveScreen, keeping nothing between
 * calls. DrawLiveView asks ViewFits first, and a window too small gets a wrapped note and nothing
 * else. Otherwise the title, handset, host and feed go on fixed rows counted from the top, while
 * the tour caption and the keys line are counted from the foot. A taller window therefore gives
 * its extra rows to the feed.
 */
#include "LiveViewDrawing.h"

#include <algorithm>
#include <string>
#include <vector>

#include "LiveViewKeys.h"
#include "sim/LcdPicture.h"

namespace {

// Rows of the view, laid out for an 80 by 24 terminal.
constexpr int kLcdRow = 2;
// The handset's part ends on row 9 (kLcdRow + 7, the health line), directly above this one, and
// the host's part fills rows 10 to 12. Moving one constant means checking the offsets added to the
// one before it.
constexpr int kHostRow = 10;
constexpr int kFeedRow = 13;
constexpr int kIndent = 2;

// A path's last part: the title names files, and a whole path would push the rest of
// the line out of 80 columns.
std::string FileName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// text in lines of at most width columns, broken between words (a word longer than
// a line is cut).
std::vector<std::string> WrapWords(const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        // With no blank left, find returns npos and min makes that the end of the text; at then
        // lands past the end and the loop stops.
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        // The 1 is the blank before the word: at width 10, "Enlarge" and "it," need 7 + 1 + 3 =
        // 11, so "it," starts a new line. The check for an empty line keeps an overlong first word
        // from pushing an empty one.
        if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

// A plug-in path comes first, with the handset's name added if there is one; "real HID" needs both
// to be absent.
std::string Title(const LiveScreen& screen) {
    std::string title = "VK-71 stand-in host -- ";
    if (!screen.options.pluginPath.empty()) {
        title += "plug-in " + FileName(screen.options.pluginPath);
        if (screen.handset != nullptr) {
            title += std::string(" -- ") + screen.handset->Name();
        }
    } else if (screen.handset == nullptr) {
        title += "real HID";
    } else {
        title += screen.handset->Name();
    }
    return title + (screen.tourCaption != nullptr ? " -- tour" : "");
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
    const HandsetSide& side = screen.handsetSide;
    // Both conditions can hold at once, and then the cable is named as the cause. The offset of 8
    // leaves two blanks after "number".
    if (!side.plugged || !s.haveFrame) {
        canvas.Put(
            kLcdRow + 1, kIndent + LcdPicture::kNumberColumn + 8,
            !side.plugged ? "(dark: the handset is unplugged)" : "(dark: no frame received yet)",
            Ink::Dim);
    }
    // Drawn from the last frame the handset received: a dark LCD until the first.
    const LcdPicture picture = DrawLcd(s.lcd);
    // These rows start at row 4 and the indicator labels are on row 7, so there is room for three.
    for (int row = 0; row < LcdPicture::kRows; ++row) {
        canvas.Put(kLcdRow + 2 + row, kIndent, picture.rows[row]);
    }
    // Each label moves column on by its name and a gap: "sun" ends a group and takes 3 + 3 = 6
    // columns, where another three-letter name takes 4.
    int column = kIndent;
    for (const IndicatorLight& label : picture.labels) {
        const std::string name = label.name;
        canvas.Put(kLcdRow + 5, column, LabelText(label), label.lit ? Ink::Bright : Ink::Dim);
        // A wider gap between the groups: weekdays, clock marks, the call's marks.
        column += static_cast<int>(name.size()) +
                  (name == "sun" || name == "clock2" || name == "registered" ? 3 : 1);
    }
    // The states start at fixed columns, so one that changes length does not shift the next.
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
    if (!s.health.empty()) {
        canvas.Put(kLcdRow + 7, kIndent, s.health, Ink::Alert);
    }
}

void DrawHost(Canvas& canvas, const Softphone& softphone) {
    canvas.Put(kHostRow, 0, "Host", Ink::Bright);
    // The blank in "no " makes it as long as "yes", which keeps the rest of the line still when
    // registration changes.
    canvas.Put(kHostRow + 1, kIndent,
               std::string("registered ") + (softphone.Registration() != 0 ? "yes" : "no ") +
                   "   call " + std::to_string(softphone.CallState()) + "   text \"" +
                   softphone.Text() + "\"   ring " + std::to_string(softphone.RingState()));
    canvas.Put(kHostRow + 2, kIndent, "softphone: " + softphone.Status());
}

// The keys, while asked for; the latest log lines and key events that fit, otherwise.
template <size_t n>
void DrawHelp(Canvas& canvas, const char* const (&help)[n]) {
    // The ten lines of kHelp fill rows 13 to 22 of a 24-row window; one more would reach the keys
    // line on row 23.
    for (size_t i = 0; i < n; ++i) {
        canvas.Put(kFeedRow + static_cast<int>(i), 0, help[i], i == 0 ? Ink::Bright : Ink::Normal);
    }
}

void DrawFeed(Canvas& canvas, const LiveScreen& screen) {
    if (screen.showHelp) {
        if (screen.handset != nullptr) {
            DrawHelp(canvas, kHelp);
        } else {
            DrawHelp(canvas, kHelpNoHandset);
        }
        return;
    }
    const std::deque<std::string>& feed = screen.model.feed;
    canvas.Put(kFeedRow, 0, "Log lines and key events", Ink::Bright);
    // Taken off are the heading and the keys line, and the caption during a tour: 24 - 13 - 2
    // leaves 9 rows, or 8 with the caption.
    const int room = canvas.Rows() - kFeedRow - (screen.tourCaption != nullptr ? 3 : 2);
    // A line too long for the window goes on in the rows below it, further in.
    const size_t width = static_cast<size_t>(canvas.Columns() - kIndent);
    std::vector<std::string> rows;
    // Goes from the newest line back until the rows are filled, putting each line's pieces in
    // front so that the result reads oldest first.
    for (auto line = feed.rbegin(); line != feed.rend() && rows.size() < size_t(room); ++line) {
        std::vector<std::string> parts;
        std::string rest = *line;
        // This room is a width in characters and hides the row count outside. The first piece may
        // take the full width, 78 of 80 columns; later ones take 74, because four blanks go before
        // them.
        for (size_t room = width; rest.size() > room; room = width - 4) {
            // At the last blank that fits, or in the word where none does.
            size_t cut = rest.rfind(' ', room);
            // A blank at index 0 would give an empty piece, so it counts as none.
            cut = cut == std::string::npos || cut == 0 ? room : cut;
            parts.push_back((parts.empty() ? "" : "    ") + rest.substr(0, cut));
            // The blank at the cut is dropped, but a letter is kept: 100 characters cut at a blank
            // at index 70 leave 29 for the next row.
            rest = rest.substr(rest[cut] == ' ' ? cut + 1 : cut);
        }
        parts.push_back((parts.empty() ? "" : "    ") + rest);
        rows.insert(rows.begin(), parts.begin(), parts.end());
    }
    // The last line taken may overshoot: with 11 rows for a room of 9, first is 2 and the top two
    // rows of the oldest line are left out.
    const size_t first = rows.size() > size_t(room) ? rows.size() - size_t(room) : 0;
    for (size_t i = first; i < rows.size(); ++i) {
        canvas.Put(kFeedRow + 1 + static_cast<int>(i - first), kIndent, rows[i]);
    }
}

}  // namespace

void DrawLiveView(Canvas& canvas, const LiveScreen& screen) {
    if (!ViewFits(canvas.Columns(), canvas.Rows())) {
        // Clipped, the LCD and the keys would mislead: say so instead, in lines as wide
        // as the window.
        const std::string note =
            "The terminal is too small: " + std::to_string(canvas.Columns()) + " by " +
            std::to_string(canvas.Rows()) + "; the live view needs " +
            std::to_string(kViewColumns) + " by " + std::to_string(kViewRows) + ". " +
            (screen.terminalFollowsResize
                 ? "Enlarge it, or q quits."
                 : "This terminal keeps the size it started with: q quits; start again in "
                   "one of at least " +
                       std::to_string(kViewColumns) + " by " + std::to_string(kViewRows) + ".");
        int row = 0;
        for (const std::string& line : WrapWords(note, canvas.Columns())) {
            canvas.Put(row, 0, line, row == 0 ? Ink::Bright : Ink::Normal);
            ++row;
        }
        return;
    }
    canvas.Put(0, 0, Title(screen), Ink::Bright);
    if (!screen.recording.empty()) {
        const std::string mark = " REC " + FileName(screen.recording) + " ";
        // Ends at the right edge: " REC call.txt " has 14 characters and starts at column 66 of
        // 80.
        canvas.Put(0, canvas.Columns() - static_cast<int>(mark.size()), mark, Ink::Alert);
    }
    DrawHandset(canvas, screen);
    DrawHost(canvas, screen.softphone);
    DrawFeed(canvas, screen);
    if (screen.tourCaption != nullptr) {
        canvas.Put(canvas.Rows() - 2, 0, screen.tourCaption, Ink::Bright);
    }
    canvas.Put(canvas.Rows() - 1, 0, screen.handset != nullptr ? kKeysLine : kKeysLineNoHandset);
}
