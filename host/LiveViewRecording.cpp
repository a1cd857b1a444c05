/*
 * Writes a live session down as a script: Start opens the file and makes the recorder, which
 * Command and WriteNotes then feed. A null recorder means that nothing is being recorded, and both
 * calls then do nothing, so a caller need not ask first.
 */
#include "LiveViewRecording.h"

#include <cerrno>
#include <system_error>
#include <vector>

namespace {

// The scripted mode's command line for the same plug-in and handset.
std::string ReplayCommand(const HostOptions& options) {
    std::string replay = "vk71-host";
    if (!options.pluginPath.empty()) {
        replay += " --plugin " + options.pluginPath;
    } else if (options.realHid) {
        replay += " --real-hid";
    }
    // The virtual handset is the default and adds no option.
    if (options.handset == HandsetKind::WineDriver) {
        replay += " --handset wine-driver";
    } else if (options.handset == HandsetKind::Usb) {
        replay += " --handset usb";
    }
    return replay + " --script FILE";
}

}  // namespace

bool LiveRecording::Start(const std::string& path, bool force, const HostOptions& options,
                          LiveModel& model, std::string& error) {
    if (!force && std::ifstream(path)) {
        error = "'" + path + "' exists: --force overwrites it";
        return false;
    }
    file.open(path);
    if (!file) {
        error = "cannot write '" + path + "': " + std::generic_category().message(errno);
        return false;
    }
    recorder = std::make_unique<Recorder>(file, ReplayCommand(options));
    // Asked for only once the file is open, so a failed Start leaves the model collecting nothing.
    model.KeepNotes();
    return true;
}

void LiveRecording::Command(int64_t atMs, int64_t ticks, const std::string& line) {
    if (recorder != nullptr) {
        recorder->Command(atMs, ticks, line);
    }
}

void LiveRecording::WriteNotes(LiveModel& model) {
    if (recorder == nullptr) {
        return;
    }
    for (const LiveModel::Note& note : model.TakeNotes()) {
        // An empty event marks a note that carries a report.
        if (note.event.empty()) {
            recorder->NoteReport(note.report);
        } else {
            recorder->Note(note.event);
        }
    }
}
