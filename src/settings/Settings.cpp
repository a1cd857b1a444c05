#include "settings/Settings.h"

#include <json/json.h>

#include "core/PlatformTime.h"
#include "settings/SettingsPlatform.h"

const char kSavingSuffix[] = ".saving";

namespace {

const SettingsEnvironment systemEnvironment{SleepMilliseconds, FlushToDisk};

// The JSON reader gives up with an exception on a document nested deeper than this; a
// settings file is one flat object, so a deeper one gives the default unread.
constexpr int kDeepestNesting = 500;

// How deep the document nests arrays and objects, outside strings; comments count as
// text, which can only make it seem deeper.
bool NestsTooDeep(const std::string& document) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : document) {
        if (inString) {
            inString = escaped || c != '"';
            escaped = !escaped && c == '\\';
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kDeepestNesting) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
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

std::string SettingsPath() {
    return ChangeFileExt(GetModulePath(), ".cfg", kPathSeparator);
}

int ParseRing(const std::string& document) {
    // Only a failed allocation can throw past the checks below; it gives the default too.
    try {
        Json::Reader reader;
        Json::Value root;
        if (NestsTooDeep(document) || !reader.parse(document, root, true) ||
            !(root.isObject() || root.isNull())) {
            return kDefaultRing;
        }
        const Json::Value ring = root.get("ring", kDefaultRing);
        if (ring.isBool()) {
            return ring.asBool() ? 1 : 0;
        }
        if (ring.isNull()) {
            return 0;
        }
        if (ring.isInt()) {
            return ring.asInt();
        }
        // A fraction or an exponent: cut toward zero, within the range of an int.
        if (ring.isDouble()) {
            const double number = ring.asDouble();
            if (number >= -2147483648.0 && number <= 2147483647.0) {
                return static_cast<int>(number);
            }
        }
        return kDefaultRing;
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
        std::string text;
        if (path.empty() || !ReadSettingsFile(path, environment, text)) {
            return kDefaultRing;
        }
        return ParseRing(text);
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
        return WriteSettingsFile(path, text, environment) ? 0 : -1;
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
