#include "settings/Settings.h"

#include <cstdio>
#include <mutex>

#include <json/json.h>

#include "settings/SettingsPlatform.h"

namespace {

// Loads and saves within the process take turns, so that none sees another's half-done
// work (on Windows a file being replaced cannot even be opened). Held for one try of a
// file operation, never across a pause.
std::mutex settingsLock;

// How long a save keeps trying while another program holds the file: a few hundred
// milliseconds in all.
constexpr int kSaveTries = 12;
constexpr unsigned kRetryPauseMs = 25;

// The whole file as text; empty when it cannot be opened.
std::string ReadWholeFile(const std::string& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return text;
    }
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
        text.append(chunk, got);
    }
    std::fclose(file);
    return text;
}

enum class Written { Not, Partly, Whole };

// Writes text as a new file. Partly: the file was created but not written whole.
Written WriteWholeFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return Written::Not;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    return written && flushed && closed ? Written::Whole : Written::Partly;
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

std::string TemporarySettingsPath(const std::string& path) {
    // As long as the settings path and no longer, so that a path that fits the
    // platform's limit still works.
    return path.empty() ? path : path.substr(0, path.size() - 1) + "~";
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
        std::string text;
        {
            std::lock_guard<std::mutex> guard(settingsLock);
            text = ReadWholeFile(path);
        }
        return ParseRing(text);
    } catch (...) {
        // Out of memory: the default stands.
        return kDefaultRing;
    }
}

int SaveRing(int ring) {
    try {
        const std::string text = RenderSettings(ring);
        const std::string path = SettingsPath();
        if (path.empty()) {
            return -1;
        }
        // The new content goes to a file beside the old one and replaces it in one step,
        // so a failed save never leaves the setting lost.
        const std::string temporary = TemporarySettingsPath(path);
        for (int attempt = 1;; ++attempt) {
            MoveResult moved = MoveResult::Failed;
            {
                std::lock_guard<std::mutex> guard(settingsLock);
                const Written written = WriteWholeFile(temporary, text);
                if (written == Written::Whole) {
                    moved = MoveIntoPlace(temporary, path);
                }
                if (moved != MoveResult::Moved && written != Written::Not) {
                    std::remove(temporary.c_str());
                }
            }
            if (moved == MoveResult::Moved) {
                return 0;
            }
            if (moved != MoveResult::Busy || attempt == kSaveTries) {
                return -1;
            }
            PauseBeforeRetry(kRetryPauseMs);
        }
    } catch (...) {
        return -1;
    }
}
