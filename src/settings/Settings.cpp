#include "settings/Settings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include <json/json.h>

#include "core/PlatformTime.h"
#include "settings/SettingsPlatform.h"

namespace {

// Loads and saves within the process take turns, so that on Windows none meets a file
// that another thread is replacing. Held for one try of a file operation, never across
// a pause. Other instances of the host take part through the file's turn (SettingsTurn);
// what other programs hold is waited for.
std::mutex settingsLock;

// How long one try of a file operation waits for the file's turn while another instance
// of the host has it: a turn lasts one operation on a file of a few lines.
constexpr unsigned kTurnWaitMs = 250;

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

std::atomic<unsigned> tagsDrawn{0};

// A tag drawn anew for every name a save tries: from the clock, the process and a
// count, so that neither a process number that comes again (a fresh Wine server's
// first program, a fresh PID namespace) nor saves at the same moment keep picking the
// same names.
unsigned RandomTag() {
    const int local = 0;
    uint64_t mixed =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) *
            0x9E3779B97F4A7C15u ^
        (static_cast<uint64_t>(ProcessNumber()) << 32) ^
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&local)) ^
        static_cast<uint64_t>(tagsDrawn.fetch_add(1)) * 0xD1B54A32D192ED03u;
    // The finish of splitmix64: every input bit reaches every output bit.
    mixed ^= mixed >> 30;
    mixed *= 0xBF58476D1CE4E5B9u;
    mixed ^= mixed >> 27;
    mixed *= 0x94D049BB133111EBu;
    mixed ^= mixed >> 31;
    return static_cast<unsigned>(mixed);
}

const SettingsEnvironment systemEnvironment{SleepMilliseconds, RandomTag};

// The whole file as text. Done, or why not: Missing, Busy, Denied or Failed.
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

bool Write(std::FILE* file, const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fflush(file) == 0 && written;
}

// Tries operation until it is done, fails for good, or another program has held the
// file for longer than kTries tries; the last result.
template <class Operation>
FileResult WhileBusy(const SettingsEnvironment& environment, Operation operation) {
    for (int attempt = 1;; ++attempt) {
        const FileResult result = operation();
        if (result != FileResult::Busy || attempt == kTries) {
            return result;
        }
        environment.pause(kRetryPauseMs);
    }
}

// One try of operation on the file at path, in this process's turn and that of the other
// programs that use this code; Busy when the turn did not come.
template <class Operation>
FileResult InTurn(const std::string& path, Operation operation) {
    // The turn first, so that no lock is held while it is waited for.
    const SettingsTurn turn(path, kTurnWaitMs);
    if (!turn.Held()) {
        return FileResult::Busy;
    }
    std::lock_guard<std::mutex> guard(settingsLock);
    return operation();
}

// The file a save writes first: removed when it ends, unless moved into place. Its
// stream stays open until then, which tells other saves that it is still being written.
class TemporaryFile {
  public:
    explicit TemporaryFile(const SettingsEnvironment& environment) : environment(environment) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (file != nullptr) {
            std::fclose(file);
        }
        if (file != nullptr && !placed) {
            WhileBusy(environment, [this] { return RemoveFile(path); });
        }
    }
    // Once in place, the file is closed: it is the settings file now.
    void Placed() {
        placed = true;
        std::fclose(file);
        file = nullptr;
    }
    const SettingsEnvironment& environment;
    std::string path;
    std::FILE* file = nullptr;
    bool placed = false;
};

// Whether name is one that TemporarySettingsPath gives for path.
bool IsTemporaryName(const std::string& name, const std::string& path) {
    const std::string first = TemporarySettingsPath(path, 0);
    const size_t fixed = first.size() - kTagDigits;
    if (first.empty() || name.size() != first.size() || name.compare(0, fixed, first, 0, fixed)) {
        return false;
    }
    return name.find_first_not_of(kTagCharacters, fixed) == std::string::npos;
}

// Removes the files that saves of replaced were killed or cut off in, whatever their
// process: a save that is still writing its file keeps it.
void RemoveAbandonedTemporaries(const std::string& replaced) {
    const std::string first = TemporarySettingsPath(replaced, 0);
    if (first.empty()) {
        return;
    }
    for (const std::string& found :
         FilesBeginningWith(first.substr(0, first.size() - kTagDigits))) {
        if (IsTemporaryName(found, replaced)) {
            InTurn(replaced, [&] { return RemoveAbandoned(found); });
        }
    }
}

// Writes the text to a file of this save's own beside replaced, which then takes its
// place in one step. Done, Denied when no such file can be made with what replaced has,
// Failed.
FileResult Replace(const std::string& replaced, const std::string& text,
                   const SettingsEnvironment& environment) {
    RemoveAbandonedTemporaries(replaced);
    TemporaryFile temporary(environment);
    OpenedFile opened{nullptr, FileResult::Taken};
    for (unsigned name = 0; name < kTemporaryNames && opened.result == FileResult::Taken; ++name) {
        temporary.path = TemporarySettingsPath(replaced, environment.nextTag());
        if (temporary.path.empty()) {
            return FileResult::Denied;
        }
        // In the turn, so that the old file's access list is read while no other save
        // replaces it.
        opened = {nullptr, FileResult::Busy};
        WhileBusy(environment, [&] {
            return InTurn(replaced, [&] {
                opened = CreateTemporary(temporary.path, replaced);
                return opened.result;
            });
        });
    }
    if (opened.result != FileResult::Done) {
        return opened.result == FileResult::Denied ? FileResult::Denied : FileResult::Failed;
    }
    temporary.file = opened.file;
    if (!Write(temporary.file, text)) {
        return FileResult::Failed;
    }
    // Closed in the turn that moved it, so that no other save meets it open in its place.
    const FileResult moved = WhileBusy(environment, [&] {
        return InTurn(replaced, [&] {
            const FileResult result = MoveIntoPlace(temporary.path, replaced);
            if (result == FileResult::Done) {
                temporary.Placed();
            }
            return result;
        });
    });
    return moved == FileResult::Done ? FileResult::Done : FileResult::Failed;
}

// Writes the text over the file's start and cuts what is left of the old text: a load
// meanwhile finds the old value or the new one, since only the first value in a file
// counts. Done, Busy, Denied or Failed.
FileResult Rewrite(const std::string& path, const std::string& text,
                   const SettingsEnvironment& environment) {
    return WhileBusy(environment, [&] {
        return InTurn(path, [&] {
            const OpenedFile opened = OpenToRewrite(path);
            if (opened.result != FileResult::Done) {
                return opened.result;
            }
            const bool written = Write(opened.file, text) && CutAtPosition(opened.file);
            const bool closed = std::fclose(opened.file) == 0;
            return written && closed ? FileResult::Done : FileResult::Failed;
        });
    });
}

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

const SettingsEnvironment& SystemSettingsEnvironment() {
    return systemEnvironment;
}

int LoadRingFrom(const std::string& path, const SettingsEnvironment& environment) {
    try {
        if (path.empty()) {
            return kDefaultRing;
        }
        // A file that another program holds, or that a save is replacing, is waited for:
        // it still holds a value. A file that is not there, or that the user may not
        // read, gives the default at once.
        std::string text;
        const FileResult read = WhileBusy(
            environment, [&] { return InTurn(path, [&] { return ReadWholeFile(path, text); }); });
        return read == FileResult::Done ? ParseRing(text) : kDefaultRing;
    } catch (...) {
        // Out of memory: the default stands.
        return kDefaultRing;
    }
}

int LoadRing() {
    try {
        return LoadRingFrom(SettingsPath(), systemEnvironment);
    } catch (...) {
        return kDefaultRing;
    }
}

int SaveRingTo(const std::string& path, int ring, const SettingsEnvironment& environment) {
    try {
        const std::string text = RenderSettings(ring);
        if (path.empty()) {
            return -1;
        }
        // A file of this save's own, which replaces the old one in one step, keeps the
        // setting whole if the save fails, and keeps saves in two programs at once out of
        // each other's way. Where the folder lets no file be made, or a new file would
        // lose what the old one has (a link, its owner, other names), the old file is
        // rewritten in place, as long as the user may write it.
        SaveTarget target{FileResult::Failed, std::string()};
        WhileBusy(environment, [&] {
            return InTurn(path, [&] {
                target = ExamineSaveTarget(path);
                return target.result;
            });
        });
        if (target.result != FileResult::Done && target.result != FileResult::Missing) {
            return -1;
        }
        if (!target.replaceable.empty()) {
            const FileResult replaced = Replace(target.replaceable, text, environment);
            if (replaced != FileResult::Denied) {
                return replaced == FileResult::Done ? 0 : -1;
            }
        }
        return Rewrite(path, text, environment) == FileResult::Done ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

int SaveRing(int ring) {
    try {
        return SaveRingTo(SettingsPath(), ring, systemEnvironment);
    } catch (...) {
        return -1;
    }
}
