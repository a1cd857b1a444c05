// The live view's terminal on Linux: ncurses.
#include <curses.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "Terminal.h"

namespace {

// Set by Ctrl-C (SIGINT), a closed terminal (SIGHUP) or SIGTERM: the view then quits as
// with q, through Disconnect, and gives the terminal back.
volatile std::sig_atomic_t quitAsked = 0;

extern "C" void AskToQuit(int) {
    quitAsked = 1;
}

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
        struct sigaction action {};
        action.sa_handler = AskToQuit;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaction(signal, &action, nullptr);
        }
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

    bool FollowsResize() const override {
        // A serial line has no window to resize: its size is whatever stty was told.
        char name[256] = {};
        const std::string tty = ttyname_r(STDIN_FILENO, name, sizeof(name)) == 0 ? name : "";
        return tty.rfind("/dev/ttyS", 0) != 0 && tty.rfind("/dev/ttyAMA", 0) != 0 &&
               tty != "/dev/console";
    }

    int ReadKey(int timeoutMs) override {
        timeout(timeoutMs);
        const int ch = quitAsked != 0 ? ERR : getch();
        if (quitAsked != 0) {
            return kQuit;
        }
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
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        error =
            "the live view needs a terminal, and standard input or output is none (for a "
            "script: --script FILE)";
        return nullptr;
    }
    const char* termName = std::getenv("TERM");
    const std::string term = termName == nullptr ? "" : termName;
    if (term.empty()) {
        error = "TERM is not set: the live view needs it (TERM=xterm, say)";
        return nullptr;
    }
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
        error = "TERM=" + term + " is a terminal type this system does not know (try TERM=xterm)";
        return nullptr;
    }
    // A terminal that cannot move its cursor (dumb, say) would scroll the picture.
    char* place = tigetstr(const_cast<char*>("cup"));
    // NOLINTNEXTLINE(performance-no-int-to-ptr): tigetstr's answer for no such capability
    if (place == nullptr || place == reinterpret_cast<char*>(-1)) {
        endwin();
        delscreen(screen);
        error = "TERM=" + term +
                " cannot place its cursor, which the live view needs (try "
                "TERM=xterm)";
        return nullptr;
    }
    set_term(screen);
    return std::make_unique<CursesTerminal>(screen);
}
