// The live view's terminal on Windows: the console API, on a screen buffer of its own so
// that the console is left as it was.
#include <windows.h>

#include <vector>

#include "Terminal.h"

namespace {

// Set by Ctrl-C, Ctrl-Break or the console closing: the view then quits as with q,
// through Disconnect, with the driver removed and the console given back.
volatile LONG quitAsked = 0;

// The system calls this on a thread of its own, so it does no more than set the flag atomically;
// ReadKey picks it up and returns kQuit. TRUE marks the event as handled, which keeps the default
// handler from running.
BOOL WINAPI AskToQuit(DWORD) {
    InterlockedExchange(&quitAsked, 1);
    return TRUE;
}

WORD Attributes(Ink ink) {
    constexpr WORD kGrey = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
    switch (ink) {
        case Ink::Bright:
            return kGrey | FOREGROUND_INTENSITY;
        case Ink::Dim:
            return FOREGROUND_INTENSITY;  // dark grey: the console has no faint text
        case Ink::Alert:
            // The console has no blinking either: bright white on red.
            return kGrey | FOREGROUND_INTENSITY | BACKGROUND_RED | BACKGROUND_INTENSITY;
        // Shares the return below, which also gives plain grey for a value outside the
        // enumeration.
        case Ink::Normal:
            break;
    }
    return kGrey;
}

class ConsoleTerminal final : public Terminal {
  public:
    ConsoleTerminal(HANDLE input, HANDLE previous, HANDLE screen, DWORD inputMode)
        : input(input), previous(previous), screen(screen), inputMode(inputMode) {
        // Setting this flag alone turns line input and echo off: a key arrives without Enter and
        // does not show on the screen. It also asks for the resize events that ReadKey looks for.
        SetConsoleMode(input, ENABLE_WINDOW_INPUT);
        SetConsoleCtrlHandler(AskToQuit, TRUE);
        CONSOLE_CURSOR_INFO cursor{1, FALSE};
        SetConsoleCursorInfo(screen, &cursor);
        SetConsoleActiveScreenBuffer(screen);
        // The starting size, against which ReadKey compares to notice a change.
        Size(columns, rows);
    }

    ~ConsoleTerminal() override {
        // Blank first: a console drawn on a terminal (Wine's) does not repaint the whole
        // screen when the earlier buffer comes back.
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (GetConsoleScreenBufferInfo(screen, &info)) {
            const DWORD cells =
                static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
            DWORD written = 0;
            FillConsoleOutputCharacterA(screen, ' ', cells, COORD{0, 0}, &written);
            FillConsoleOutputAttribute(screen, Attributes(Ink::Normal), cells, COORD{0, 0},
                                       &written);
        }
        // The earlier buffer is made active before this one's handle is closed, so the console
        // goes straight back to the earlier picture.
        SetConsoleActiveScreenBuffer(previous);
        SetConsoleMode(input, inputMode);
        SetConsoleCtrlHandler(AskToQuit, FALSE);
        CloseHandle(screen);
    }

    void Size(int& columnsNow, int& rowsNow) override {
        CONSOLE_SCREEN_BUFFER_INFO info;
        // With no answer from the console, the usual 80 by 24 stands in, so callers always get a
        // size they can draw in.
        if (!GetConsoleScreenBufferInfo(screen, &info)) {
            columnsNow = 80;
            rowsNow = 24;
            return;
        }
        // Both edges of the window are inside it, hence the 1: Left 0 and Right 79 make 80
        // columns. The window is measured, not the buffer, which can be larger.
        columnsNow = info.srWindow.Right - info.srWindow.Left + 1;
        rowsNow = info.srWindow.Bottom - info.srWindow.Top + 1;
    }

    bool FollowsResize() const override {
        // Wine's console keeps the size of the terminal it started in.
        const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
    }

    int ReadKey(int timeoutMs) override {
        // Looked at before the wait and again after it, so that a request to quit goes ahead of
        // keys still pending.
        if (quitAsked != 0) {
            return kQuit;
        }
        if (WaitForSingleObject(input, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0) {
            INPUT_RECORD records[16];
            DWORD count = 0;
            // Takes at most 16 records a call. Any left over keep the input handle signalled, and
            // the next call reads them without waiting.
            if (ReadConsoleInputA(input, records, 16, &count)) {
                for (DWORD i = 0; i < count; ++i) {
                    const INPUT_RECORD& record = records[i];
                    if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
                        pending.push_back(kResized);
                    } else if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
                        const unsigned char ch =
                            static_cast<unsigned char>(record.Event.KeyEvent.uChar.AsciiChar);
                        // A held key can come as one record with a repeat count: a count of 3
                        // queues the character three times. Keys without a character, such as
                        // Shift or the arrows, have ch 0 and queue nothing, as does anything
                        // beyond ASCII.
                        for (WORD n = 0;
                             ch != 0 && ch < 0x80 && n < record.Event.KeyEvent.wRepeatCount; ++n) {
                            pending.push_back(ch);
                        }
                    }
                }
            }
        }
        // Not every console announces a new window size: it is also looked at here.
        int columnsNow = 0;
        int rowsNow = 0;
        Size(columnsNow, rowsNow);
        if (columnsNow != columns || rowsNow != rows) {
            columns = columnsNow;
            rows = rowsNow;
            pending.push_back(kResized);
        }
        if (quitAsked != 0) {
            return kQuit;
        }
        if (pending.empty()) {
            return kNoKey;
        }
        // One key is returned per call, oldest first; the others stay in pending for later calls.
        const int key = pending.front();
        pending.erase(pending.begin());
        return key;
    }

    void Show(const Canvas& canvas, bool fresh) override {
        // An empty canvas has no cells to write, and the region below would end before it starts.
        if (canvas.Columns() == 0 || canvas.Rows() == 0) {
            return;
        }
        if (fresh) {
            // The buffer takes the window's size, so that nothing of an older, larger
            // picture is left beyond it and nothing scrolls.
            SetConsoleScreenBufferSize(screen, COORD{static_cast<SHORT>(canvas.Columns()),
                                                     static_cast<SHORT>(canvas.Rows())});
        }
        // The picture is built here row by row and written with one call. With 80 columns, row 2,
        // column 5 is cell 2 * 80 + 5 = 165.
        std::vector<CHAR_INFO> cells(static_cast<size_t>(canvas.Columns()) *
                                     static_cast<size_t>(canvas.Rows()));
        for (int row = 0; row < canvas.Rows(); ++row) {
            for (int column = 0; column < canvas.Columns(); ++column) {
                CHAR_INFO& cell =
                    cells[static_cast<size_t>(row) * static_cast<size_t>(canvas.Columns()) +
                          static_cast<size_t>(column)];
                cell.Char.AsciiChar = canvas.CharAt(row, column);
                cell.Attributes = Attributes(canvas.InkAt(row, column));
            }
        }
        CONSOLE_SCREEN_BUFFER_INFO info;
        SHORT top = 0;
        SHORT left = 0;
        if (GetConsoleScreenBufferInfo(screen, &info)) {
            // The region is given in buffer coordinates, so the picture starts at the window's own
            // corner: with Top at 10, canvas row 0 goes to buffer row 10. If the query fails, it
            // starts at the buffer's corner.
            top = info.srWindow.Top;
            left = info.srWindow.Left;
        }
        // The region's edges are inclusive: 80 columns from left 0 end at 79.
        SMALL_RECT region{left, top, static_cast<SHORT>(left + canvas.Columns() - 1),
                          static_cast<SHORT>(top + canvas.Rows() - 1)};
        WriteConsoleOutputA(
            screen, cells.data(),
            COORD{static_cast<SHORT>(canvas.Columns()), static_cast<SHORT>(canvas.Rows())},
            COORD{0, 0}, &region);
    }

  private:
    HANDLE input;
    HANDLE previous;
    HANDLE screen;
    DWORD inputMode;
    int columns = 0;
    int rows = 0;
    std::vector<int> pending;
};

}  // namespace

std::unique_ptr<Terminal> OpenTerminal(std::string& error) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD inputMode = 0;
    DWORD outputMode = 0;
    // GetConsoleMode fails on a handle redirected to a file or a pipe, which makes it the test for
    // a real console. The input mode is kept for the destructor to restore; the output mode serves
    // only the test.
    if (!GetConsoleMode(input, &inputMode) || !GetConsoleMode(output, &outputMode)) {
        error = "no console for the live view (use --script FILE)";
        return nullptr;
    }
    HANDLE screen =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    // This call reports failure with INVALID_HANDLE_VALUE, not with null.
    if (screen == INVALID_HANDLE_VALUE) {
        error = "cannot make a console screen buffer (system error " +
                std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    // The console is switched over only in this constructor, so the failures above leave it
    // untouched.
    return std::make_unique<ConsoleTerminal>(input, output, screen, inputMode);
}
