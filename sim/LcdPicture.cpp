/*
 * Turns a decoded handset view into plain text. DrawLcd fills three rows of equal width with the
 * lit segments and the clock marks and takes over the indicators as labels. LcdText draws the same
 * picture, then adds a heading, trims the rows and joins the labels into a last line. No state is
 * kept between calls.
 */
#include "sim/LcdPicture.h"

namespace {

// Where each segment is drawn in a position's 3 by 3 cell:
//    _       a
//   |_|    f g b
//   |_|    e d c
struct SegmentCell {
    SegmentBit segment;
    int row;
    int column;
    char ink;
};
constexpr SegmentCell kSegmentCells[] = {
    {kSegmentA, 0, 1, '_'}, {kSegmentF, 1, 0, '|'}, {kSegmentG, 1, 1, '_'}, {kSegmentB, 1, 2, '|'},
    {kSegmentE, 2, 0, '|'}, {kSegmentD, 2, 1, '_'}, {kSegmentC, 2, 2, '|'},
};

// Writes by index, so the rows must already be wide enough. Positions are 4 columns apart: number
// position 5 starts at 24 + 5 * 4 = 44.
void DrawLine(const uint8_t* segments, int positions, int column, std::string (&rows)[3]) {
    for (int p = 0; p < positions; ++p) {
        const int left = column + p * (LcdPicture::kPositionWidth + 1);
        for (const SegmentCell& cell : kSegmentCells) {
            if ((segments[p] & cell.segment) != 0) {
                rows[cell.row][static_cast<size_t>(left) + static_cast<size_t>(cell.column)] =
                    cell.ink;
            }
        }
    }
}

// The gap after each of these positions of the number line holds a clock mark: the
// clock shows hours, minutes and seconds in its last six positions.
constexpr int kClockMarkAfter[2] = {5, 7};

}  // namespace

LcdPicture DrawLcd(const HandsetView& view) {
    // No gap follows the last position, hence the - 1: ten positions give 24 + 10 * 4 - 1 = 63
    // columns.
    constexpr int kWidth = LcdPicture::kNumberColumn +
                           HandsetView::kNumberPositions * (LcdPicture::kPositionWidth + 1) - 1;
    LcdPicture picture;
    for (std::string& row : picture.rows) {
        row.assign(kWidth, ' ');
    }
    DrawLine(view.dateSegments, HandsetView::kDatePositions, 0, picture.rows);
    DrawLine(view.digitSegments, HandsetView::kNumberPositions, LcdPicture::kNumberColumn,
             picture.rows);
    const bool marks[2] = {view.clockMark1, view.clockMark2};
    for (int m = 0; m < 2; ++m) {
        if (marks[m]) {
            const size_t width = LcdPicture::kPositionWidth;
            // The blank column right after the position: 24 + 5 * 4 + 3 = 47 for the first mark,
            // 55 for the second.
            const size_t gap = static_cast<size_t>(LcdPicture::kNumberColumn) +
                               static_cast<size_t>(kClockMarkAfter[m]) * (width + 1) + width;
            picture.rows[1][gap] = '.';
            picture.rows[2][gap] = '.';
        }
    }
    picture.labels = IndicatorLights(view);
    return picture;
}

std::string LabelText(const IndicatorLight& label) {
    std::string text = label.name;
    if (label.lit) {
        for (char& c : text) {
            // Only a to z change, so a lit "clock2" reads "CLOCK2".
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
    }
    return text;
}

std::vector<std::string> LcdText(const HandsetView& view) {
    const LcdPicture picture = DrawLcd(view);
    std::vector<std::string> lines;
    // The 4 is the length of "date", so that "number" starts at kNumberColumn.
    lines.push_back("date" + std::string(LcdPicture::kNumberColumn - 4, ' ') + "number");
    for (const std::string& row : picture.rows) {
        // For a blank row the search gives npos, and npos + 1 wraps to 0: the line is empty.
        lines.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    }
    std::string labels;
    for (const IndicatorLight& label : picture.labels) {
        const std::string name = label.name;
        labels += LabelText(label) +
                  (name == "sun" || name == "clock2" || name == "registered" ? "   " : " ");
    }
    lines.push_back(labels.substr(0, labels.find_last_not_of(' ') + 1));
    return lines;
}
