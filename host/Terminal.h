// What the live view draws on: a grid of characters with an ink each, shown by the
// platform's terminal (ncurses on Linux, the console on Windows), which also gives the
// keys pressed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class Ink : uint8_t {
    Normal,
    Bright,  // a lit indicator, a heading
    Dim,     // a dark indicator
    Alert,   // what must catch the eye: the ringer ringing
};

class Canvas {
  public:
    Canvas(int columns, int rows);

    int Columns() const { return columns; }
    int Rows() const { return rows; }

    // Writes text from (row, column) on; what falls outside the grid is dropped.
    void Put(int row, int column, const std::string& text, Ink ink = Ink::Normal);

    char CharAt(int row, int column) const;
    Ink InkAt(int row, int column) const;
    std::string Row(int row) const;

  private:
    int columns;
    int rows;
    std::vector<char> chars;
    std::vector<Ink> inks;
};

class Terminal {
  public:
    static constexpr int kNoKey = -1;
    static constexpr int kResized = -2;  // the window changed size
    static constexpr int kQuit = -3;     // Ctrl-C, or the terminal went away: as q

    virtual ~Terminal() = default;  // gives the terminal back as it was

    // Columns and rows of the window now.
    virtual void Size(int& columns, int& rows) = 0;

    // A key typed (its character), kResized, kQuit, or kNoKey after timeoutMs without any.
    virtual int ReadKey(int timeoutMs) = 0;

    // Shows canvas; fresh: the whole window is redrawn from nothing (after a resize).
    virtual void Show(const Canvas& canvas, bool fresh) = 0;

    // Whether the window's size can change while the view runs: not on a serial line
    // (the USB tests' guest) or in Wine's console, which keep the size they started with.
    virtual bool FollowsResize() const = 0;
};

// The platform's terminal, set up for the live view, or null with error saying why.
std::unique_ptr<Terminal> OpenTerminal(std::string& error);
