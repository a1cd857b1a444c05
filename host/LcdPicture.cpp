#include "LcdPicture.h"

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
// Each segment has a cell of its own, so the order of entries does not matter and no segment
// overwrites another. The two upper corners of a position stay blank.
constexpr SegmentCell kSegmentCells[] = {
    {kSegmentA, 0, 1, '_'}, {kSegmentF, 1, 0, '|'}, {kSegmentG, 1, 1, '_'}, {kSegmentB, 1, 2, '|'},
    {kSegmentE, 2, 0, '|'}, {kSegmentD, 2, 1, '_'}, {kSegmentC, 2, 2, '|'},
};

// Writes only the lit cells, so the rows must already be blank and wide enough. With column 24,
// position 2 starts at 24 + 2 * 4 = 32, and its segment B lands in row 1, column 34.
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

}  // namespace

LcdPicture DrawLcd(const HandsetView& view) {
    constexpr int kWidth = LcdPicture::kNumberColumn +
                           HandsetView::kNumberPositions * (LcdPicture::kPositionWidth + 1) - 1;
    LcdPicture picture;
    for (std::string& row : picture.rows) {
        row.assign(kWidth, ' ');
    }
    DrawLine(view.dateSegments, HandsetView::kDatePositions, 0, picture.rows);
    DrawLine(view.digitSegments, HandsetView::kNumberPositions, LcdPicture::kNumberColumn,
             picture.rows);
    picture.labels = IndicatorLights(view);
    return picture;
}
