/*
 * Each command is written after the time passed since the previous one, and each event becomes a
 * comment line that a replay skips; both are flushed at once, so the output is complete up to the
 * last call.
 */
#include "Recorder.h"

Recorder::Recorder(std::ostream& out, const std::string& replay) : out(out) {
    out << "# A session of vk71-host's live view; replay it with " << replay << ".\n" << std::flush;
}

void Recorder::Command(int64_t atMs, int64_t ticks, const std::string& line) {
    if (ticks >= 0 && ticks > lastTicks) {
        out << "# ticks " << (ticks - lastTicks) << "\n";
        lastTicks = ticks;
    }
    if (atMs > lastMs) {
        out << "wait " << (atMs - lastMs) << "\n";
        lastMs = atMs;
    }
    out << line << "\n" << std::flush;
    if (line == "connect") {
        // In virtual time connect returns once the worker's first tick has run, so the
        // ticks of the replay count from there.
        lastTicks = ticks > 1 ? ticks : 1;
    }
}

const char* Recorder::HoldLine(bool hold) {
    return hold ? "hold write" : "heal";
}

void Recorder::Note(const std::string& event) {
    std::string line;
    // A raw line break would end the comment and let the rest be read as a command.
    for (char c : event) {
        line += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    out << "# " << line << "\n" << std::flush;
}

void Recorder::NoteReport(const HandsetView& view) {
    const std::string described = DescribeReport(view);
    if (view.kind == HandsetView::Kind::Display) {
        const bool repeated = described == lastDisplay;
        // Updated even for a clock frame, so a text that returns after the clock is noted again.
        lastDisplay = described;
        if (repeated || (view.clockMark1 && view.clockMark2)) {
            return;
        }
    }
    Note("report " + described);
}
