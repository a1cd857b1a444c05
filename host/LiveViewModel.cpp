/*
 * Gathers what the plug-in reports through Log, Key and Report, and hands it to the view as
 * copies. One mutex guards the shared state, since the events arrive on another thread than the
 * one that draws. Take copies the current state and leaves it in place, while TakeKeys, TakeNotes
 * and TakeOpened also clear what they return, so each event is handed over once. Add and Keep lock
 * the mutex themselves and must be called without it held.
 */
#include "LiveViewModel.h"

#include <chrono>
#include <ctime>

#include "core/PlatformTime.h"

#include "sim/KeyWords.h"
#include "worker/HandsetProtocol.h"
#include "worker/Keypad.h"

void LiveModel::KeepNotes() {
    std::lock_guard<std::mutex> guard(lock);
    keepNotes = true;
}

std::vector<LiveModel::Note> LiveModel::TakeNotes() {
    std::lock_guard<std::mutex> guard(lock);
    // Copied and cleared under one lock, so a note that arrives meanwhile waits for the next call
    // instead of being lost.
    std::vector<Note> taken(notes.begin(), notes.end());
    notes.clear();
    return taken;
}

int64_t LiveModel::TimeOfDayMs() {
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count() %
                       1000;
    std::tm local{};
    if (!CurrentLocalTime(local)) {
        return 0;
    }
    // For example, 01:02:03.250 gives ((60 + 2) * 60 + 3) * 1000 + 250 = 3723250. The count starts
    // again from 0 at midnight.
    return ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1000 + ms;
}

void LiveModel::Log(const std::string& line) {
    Add("log  " + line);
    Keep(Note{"log " + line, HandsetView()});
    const int64_t now = TimeOfDayMs();
    // The health line is carried out of the locked block because HostLine locks the same mutex
    // through Add, and std::mutex cannot be locked twice by one thread.
    std::string said;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Stays set through later lines until TakeOpened clears it; the line must match exactly.
        opened = opened || line == "VK-71 connected";
        said = health.OnLog(line, now);
    }
    if (!said.empty()) {
        HostLine(said);
    }
}

void LiveModel::ForgetHandset() {
    std::lock_guard<std::mutex> guard(lock);
    lcd = HandsetView();
    haveFrame = false;
    ringing = false;
}

bool LiveModel::HandsetClosed() {
    std::lock_guard<std::mutex> guard(lock);
    return health.Closed();
}

bool LiveModel::TakeOpened() {
    std::lock_guard<std::mutex> guard(lock);
    const bool was = opened;
    opened = false;
    return was;
}

void LiveModel::Key(int keyCode, int state) {
    // Starts as the hook's wording and is replaced below for other keys; one with no raw code
    // reads just "pressed" or "released".
    std::string meaning = "hook ";
    meaning += state == handset::kHookLifted ? "lifted" : "replaced";
    if (keyCode != static_cast<int>(handset::HostKeyCode::Hook)) {
        // The key by its word, as a script or the driver tool names it.
        const uint8_t raw = RawCodeOf(static_cast<handset::HostKeyCode>(keyCode));
        meaning = (raw != 0 ? KeyWordOf(raw) + " " : std::string()) +
                  (state == handset::kKeyDown ? "pressed" : "released");
    }
    Add("key  " + std::to_string(keyCode) + " state " + std::to_string(state) + " (" + meaning +
        ")");
    Keep(Note{"key " + std::to_string(keyCode) + " " + std::to_string(state), HandsetView()});
    std::lock_guard<std::mutex> guard(lock);
    keys.push_back(KeyEvent{keyCode, state});
}

void LiveModel::Report(const VirtualHidBus::Report& report) {
    const HandsetView view = DecodeReport(report.bytes + 1, report.length - 1);
    // Reports of other kinds are noted too, though they change neither the LCD nor the ringer.
    Keep(Note{std::string(), view});
    std::lock_guard<std::mutex> guard(lock);
    if (view.kind == HandsetView::Kind::Display) {
        lcd = view;
        haveFrame = true;
    } else if (view.kind == HandsetView::Kind::Ring) {
        ringing = view.ringerOn;
    }
}

LiveModel::Snapshot LiveModel::Take() {
    const int64_t now = TimeOfDayMs();
    std::lock_guard<std::mutex> guard(lock);
    return Snapshot{lcd, haveFrame, ringing, feed, health.Status(now)};
}

std::vector<LiveModel::KeyEvent> LiveModel::TakeKeys() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<KeyEvent> taken(keys.begin(), keys.end());
    keys.clear();
    return taken;
}

void LiveModel::Keep(const Note& note) {
    std::lock_guard<std::mutex> guard(lock);
    // Without KeepNotes nothing is stored, so notes does not grow when no recording collects them.
    if (keepNotes) {
        notes.push_back(note);
    }
}

void LiveModel::Add(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    feed.push_back(line);
    // Drops the oldest lines beyond 200, which also limits what each Take copies.
    while (feed.size() > 200) {
        feed.pop_front();
    }
}
