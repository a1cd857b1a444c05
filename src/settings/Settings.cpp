#include "settings/Settings.h"

#include <cstdio>
#include <functional>
#include <thread>

// The settings file keeps the reader and writer whose layout and leniency the host's
// files already have; jsoncpp marks them deprecated in favour of its builders.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/json.h>

#include "settings/SettingsPlatform.h"

namespace {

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
    return path + "." + std::to_string(ProcessNumber()) + "-" +
           std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())) + ".tmp";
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
        return path.empty() ? kDefaultRing : ParseRing(ReadWholeFile(path));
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
        // The new content goes to a file of this thread's own beside the old one and
        // replaces it in one step, so a failed save never leaves the setting lost.
        const std::string temporary = TemporarySettingsPath(path);
        const Written written = WriteWholeFile(temporary, text);
        if (written == Written::Whole && MoveIntoPlace(temporary, path)) {
            return 0;
        }
        if (written != Written::Not) {
            std::remove(temporary.c_str());
        }
        return -1;
    } catch (...) {
        return -1;
    }
}
#pragma GCC diagnostic pop
