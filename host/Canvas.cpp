/*
 * Keeps a grid of characters and a parallel grid of inks, both stored row by row, so a cell is at
 * row * columns + column. Put clips to the grid, while the readers need a position inside it.
 */
#include "Terminal.h"

// The vectors are sized from the clamped members, hence this->; a negative size gives an empty
// grid.
Canvas::Canvas(int columns, int rows)
    : columns(columns < 0 ? 0 : columns),
      rows(rows < 0 ? 0 : rows),
      chars(static_cast<size_t>(this->columns) * static_cast<size_t>(this->rows), ' '),
      inks(chars.size(), Ink::Normal) {}

void Canvas::Put(int row, int column, const std::string& text, Ink ink) {
    if (row < 0 || row >= rows) {
        return;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        // Text may start left of the grid: "abcd" at column -2 leaves c and d in columns 0 and 1.
        const int at = column + static_cast<int>(i);
        if (at >= 0 && at < columns) {
            const size_t cell =
                static_cast<size_t>(row) * static_cast<size_t>(columns) + static_cast<size_t>(at);
            chars[cell] = text[i];
            inks[cell] = ink;
        }
    }
}

char Canvas::CharAt(int row, int column) const {
    return chars[static_cast<size_t>(row) * static_cast<size_t>(columns) +
                 static_cast<size_t>(column)];
}

Ink Canvas::InkAt(int row, int column) const {
    return inks[static_cast<size_t>(row) * static_cast<size_t>(columns) +
                static_cast<size_t>(column)];
}

std::string Canvas::Row(int row) const {
    return std::string(chars.begin() + static_cast<std::ptrdiff_t>(row) * columns,
                       chars.begin() + static_cast<std::ptrdiff_t>(row + 1) * columns);
}
