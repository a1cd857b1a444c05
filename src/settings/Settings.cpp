#include "settings/Settings.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include <json/json.h>

#include "settings/SettingsPlatform.h"

namespace {

// Loads and saves within the process take turns, so that on Windows none meets a file
// that another thread is replacing. Held for one try of a file operation, never across
// a pause. Other programs cannot take part: what they hold is waited for.
std::mutex settingsLock;

// How long a load or a save keeps trying while another program holds the file: a few
// hundred milliseconds in all.
constexpr int kTries = 12;
constexpr unsigned kRetryPauseMs = 25;

// How many names a save tries for its file while other files hold them.
constexpr unsigned kTemporaryNames = 16;

// The tag of a temporary name: '~' and three letters or digits, in place of the last
// four characters of the settings path (".cfg").
constexpr char kTagCharacters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr unsigned kTagBase = sizeof(kTagCharacters) - 1;
constexpr size_t kTagDigits = 3;

std::atomic<unsigned> savesStarted{0};

// Where a save starts among the tags: apart from the other saves of this process and,
// as a rule, from those of another; a name that is taken all the same is passed over.
unsigned FirstTag() {
    uint32_t mixed = static_cast<uint32_t>(ProcessNumber()) * 0x9E3779B1u +
                     static_cast<uint32_t>(savesStarted.fetch_add(1)) * 0x85EBCA6Bu;
    mixed ^= mixed >> 16;
    mixed *= 0x7FEB352Du;
    mixed ^= mixed >> 15;
    return mixed;
}

// The whole file as text. Done, or why not: Missing, Busy or Failed.
FileResult ReadWholeFile(const std::string& path, std::string& text) {
    text.clear();
    const OpenedFile opened = OpenToRead(path);
    if (opened.result != FileResult::Done) {
        return opened.result;
    }
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), opened.file)) > 0) {
        text.append(chunk, got);
    }
    const bool read = std::ferror(opened.file) == 0;
    std::fclose(opened.file);
    return read ? FileResult::Done : FileResult::Failed;
}

bool WriteAndClose(std::FILE* file, const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    return written && flushed && closed;
}

// Tries operation until it is done, fails for good, or another program has held the
// file for longer than kTries tries; the last result.
template <class Operation>
FileResult WhileBusy(Operation operation) {
    for (int attempt = 1;; ++attempt) {
        const FileResult result = operation();
        if (result != FileResult::Busy || attempt == kTries) {
            return result;
        }
        PauseBeforeRetry(kRetryPauseMs);
    }
}

// The file a save writes first: removed when it ends, unless moved into place.
class TemporaryFile {
  public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (created && !placed) {
            WhileBusy([this] { return RemoveFile(path); });
        }
    }
    std::string path;
    bool created = false;
    bool placed = false;
};

}  // namespace

std::string ChangeFileExt(const std::string& path, const std::string& ext, char separator) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) {
        return std::string();
    }
    const size_t slash = path.rfind(separator);
    if (slash != std::string::npos && slash > dot) {
        return std::string();
    }
    return path.substr(0, dot) + ext;
}

std::string TemporarySettingsPath(const std::string& path, unsigned tag) {
    // As long as the settings path and no longer, so that a path that fits the
    // platform's limit still works; in the same folder, so that it moves in one step.
    const size_t replaced = kTagDigits + 1;
    if (path.size() < replaced ||
        path.find(kPathSeparator, path.size() - replaced) != std::string::npos) {
        return std::string();
    }
    std::string temporary = path.substr(0, path.size() - replaced) + '~';
    for (size_t digit = 0; digit < kTagDigits; ++digit) {
        temporary += kTagCharacters[tag % kTagBase];
        tag /= kTagBase;
    }
    return temporary;
}

std::string SettingsPath() {
    return ChangeFileExt(GetModulePath(), ".cfg", kPathSeparator);
}

int ParseRing(const std::string& document) {
    // jsoncpp throws for roots and values that hold no usable number (an array root, a
    // string, a number out of range, a document nested too deep): all give the default.
    try {
        Json::Reader reader;
        Json::Value root;
        if (!reader.parse(document, root, true)) {
            return kDefaultRing;
        }
        return root.get("ring", kDefaultRing).asInt();
    } catch (...) {
        return kDefaultRing;
    }
}

std::string RenderSettings(int ring) {
    Json::Value root(Json::objectValue);
    root["ring"] = ring;
    return Json::StyledWriter().write(root);
}

int LoadRing() {
    try {
        const std::string path = SettingsPath();
        if (path.empty()) {
            return kDefaultRing;
        }
        // A file that another program holds, or that a save is replacing, is waited for:
        // it still holds a value. A file that is not there gives the default at once.
        std::string text;
        const FileResult read = WhileBusy([&] {
            std::lock_guard<std::mutex> guard(settingsLock);
            return ReadWholeFile(path, text);
        });
        return read == FileResult::Done ? ParseRing(text) : kDefaultRing;
    } catch (...) {
        // Out of memory: the default stands.
        return kDefaultRing;
    }
}

int SaveRingTo(const std::string& path, int ring, unsigned firstTag) {
    try {
        const std::string text = RenderSettings(ring);
        if (path.empty()) {
            return -1;
        }
        // The new content goes to a file of this save's own beside the old one and
        // replaces it in one step, so that a failed save never leaves the setting lost
        // and two programs saving at once never write into one file.
        TemporaryFile temporary;
        OpenedFile opened{nullptr, FileResult::Taken};
        for (unsigned name = 0; name < kTemporaryNames && opened.result == FileResult::Taken;
             ++name) {
            temporary.path = TemporarySettingsPath(path, firstTag + name);
            if (temporary.path.empty()) {
                return -1;
            }
            opened = CreateToWrite(temporary.path);
        }
        if (opened.result != FileResult::Done) {
            return -1;
        }
        temporary.created = true;
        if (!WriteAndClose(opened.file, text)) {
            return -1;
        }
        const FileResult moved = WhileBusy([&] {
            std::lock_guard<std::mutex> guard(settingsLock);
            return MoveIntoPlace(temporary.path, path);
        });
        temporary.placed = moved == FileResult::Done;
        return temporary.placed ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

int SaveRing(int ring) {
    try {
        return SaveRingTo(SettingsPath(), ring, FirstTag());
    } catch (...) {
        return -1;
    }
}
