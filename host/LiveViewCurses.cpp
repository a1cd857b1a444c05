// The live view's terminal on Linux: ncurses.
#include <curses.h>
#include <unistd.h>

#include "Terminal.h"

namespace {

attr_t Attributes(Ink ink) {
    switch (ink) {
        case Ink::Bright:
            return A_BOLD;
        case Ink::Dim:
            return A_DIM;
        case Ink::Alert:
            return A_REVERSE | A_BLINK | A_BOLD;
        case Ink::Normal:
            break;
    }
    return A_NORMAL;
}

class CursesTerminal final : public Terminal {
  public:
    explicit CursesTerminal(SCREEN* screen) : screen(screen) {
        cbreak();
        noecho();
        keypad(stdscr, TRUE);
        curs_set(0);
    }
    ~CursesTerminal() override {
        endwin();
        delscreen(screen);
    }

    void Size(int& columns, int& rows) override { getmaxyx(stdscr, rows, columns); }

    int ReadKey(int timeoutMs) override {
        timeout(timeoutMs);
        const int ch = getch();
        if (ch == KEY_RESIZE) {
            return kResized;
        }
        return ch == ERR || ch < 0 || ch > 0x7F ? kNoKey : ch;
    }

    void Show(const Canvas& canvas, bool fresh) override {
        if (fresh) {
            clearok(stdscr, TRUE);
        }
        erase();
        for (int row = 0; row < canvas.Rows(); ++row) {
            int column = 0;
            while (column < canvas.Columns()) {
                const Ink ink = canvas.InkAt(row, column);
                std::string run;
                int end = column;
                for (; end < canvas.Columns() && canvas.InkAt(row, end) == ink; ++end) {
                    run.push_back(canvas.CharAt(row, end));
                }
                if (row == canvas.Rows() - 1 && end == canvas.Columns()) {
                    run.pop_back();  // writing the window's last cell would scroll it
                }
                attrset(Attributes(ink));
                mvaddnstr(row, column, run.c_str(), static_cast<int>(run.size()));
                column = end;
            }
        }
        attrset(A_NORMAL);
        refresh();
    }

  private:
    SCREEN* screen;
};

}  // namespace

std::unique_ptr<Terminal> OpenTerminal(std::string& error) {
    // newterm, unlike initscr, returns instead of ending the program without a terminal;
    // without a terminal for its keys the view would wait for ever.
    SCREEN* screen = isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0
                         ? newterm(nullptr, stdout, stdin)
                         : nullptr;
    if (screen == nullptr) {
        error = "no terminal for the live view (use --script FILE)";
        return nullptr;
    }
    set_term(screen);
    return std::make_unique<CursesTerminal>(screen);
}
