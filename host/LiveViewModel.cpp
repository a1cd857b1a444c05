#include "LiveViewModel.h"

#include "worker/HandsetProtocol.h"

void LiveModel::KeepNotes() {
    std::lock_guard<std::mutex> guard(lock);
    keepNotes = true;
}

std::vector<LiveModel::Note> LiveModel::TakeNotes() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<Note> taken(notes.begin(), notes.end());
    notes.clear();
    return taken;
}

void LiveModel::Log(const std::string& line) {
    Add("log  " + line);
    Keep(Note{"log " + line, HandsetView()});
    if (line == "VK-71 connected") {
        std::lock_guard<std::mutex> guard(lock);
        opened = true;
    }
}

bool LiveModel::TakeOpened() {
    std::lock_guard<std::mutex> guard(lock);
    const bool was = opened;
    opened = false;
    return was;
}

void LiveModel::Key(int keyCode, int state) {
    const char* meaning = keyCode == static_cast<int>(handset::HostKeyCode::Hook)
                              ? (state == 0 ? "hook lifted" : "hook replaced")
                              : (state != 0 ? "pressed" : "released");
    Add("key  " + std::to_string(keyCode) + " state " + std::to_string(state) + " (" + meaning +
        ")");
    Keep(Note{"key " + std::to_string(keyCode) + " " + std::to_string(state), HandsetView()});
    std::lock_guard<std::mutex> guard(lock);
    keys.push_back(KeyEvent{keyCode, state});
}

void LiveModel::Report(const VirtualHidBus::Report& report) {
    const HandsetView view = DecodeReport(report.bytes + 1, report.length - 1);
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
    std::lock_guard<std::mutex> guard(lock);
    return Snapshot{lcd, haveFrame, ringing, feed};
}

std::vector<LiveModel::KeyEvent> LiveModel::TakeKeys() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<KeyEvent> taken(keys.begin(), keys.end());
    keys.clear();
    return taken;
}

void LiveModel::Keep(const Note& note) {
    std::lock_guard<std::mutex> guard(lock);
    if (keepNotes) {
        notes.push_back(note);
    }
}

void LiveModel::Add(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    feed.push_back(line);
    while (feed.size() > 200) {
        feed.pop_front();
    }
}
