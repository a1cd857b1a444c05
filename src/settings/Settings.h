// The settings layer: the one setting, "ring", kept in a JSON file beside the plug-in
// library. It uses only the core layer and the JSON library; it returns values and marks
// nothing in the records of the entry points above it.
#pragma once

#include <cstdint>
#include <string>

// The default, whenever the file gives no usable value.
constexpr int kDefaultRing = 1;

// What loads and saves take from whoever runs them.
struct SettingsEnvironment {
    void (*pause)(uint32_t ms);  // between two tries while another program holds the file
    unsigned (*nextTag)();       // the tag of the next name a save tries for its own file
};

// The system's: real pauses, tags drawn at random.
const SettingsEnvironment& SystemSettingsEnvironment();

// The ring value in the settings file; kDefaultRing when there is no settings path, no
// file, or no usable value in it. A file that another program holds, or that a save is
// replacing, is waited for a few hundred milliseconds; one that the user may not read
// gives the default at once. Never throws.
int LoadRing();

// LoadRing for the file at path.
int LoadRingFrom(const std::string& path, const SettingsEnvironment& environment);

// Writes ring to the settings file. Where the folder lets a file be made, and a new file
// can have what the old one had (owner, mode, access list, attributes), in one step: the
// old file stays whole unless the new one is complete, and saves in two programs at once
// both land. Otherwise the file (through a link, its target) is rewritten in place.
// Removes what killed saves left. A file that another program holds is waited for a few
// hundred milliseconds; one that the user may not write fails at once. 0 when saved, -1
// when not (no settings path, or a failure). Never throws.
int SaveRing(int ring);

// SaveRing for the file at path, whose save writes first to TemporarySettingsPath(path,
// tag) for the tags that environment gives, 16 names at most while other files hold
// them. Never leaves that file behind. Never throws.
int SaveRingTo(const std::string& path, int ring, const SettingsEnvironment& environment);

// path with the extension of its last component replaced by ext; empty when the last
// component has no dot. Only separator divides components.
std::string ChangeFileExt(const std::string& path, const std::string& ext, char separator);

// The settings path of this library: its own path with ".cfg"; empty when none.
std::string SettingsPath();

// A file that a save may write first, beside the settings file and as long as its path:
// the last four characters replaced by '~' and three characters that tell the tags apart
// (46656 of them; tag counts round). Empty when the path's last component is shorter.
std::string TemporarySettingsPath(const std::string& path, unsigned tag);

// The value of "ring" in a settings document; 1 when it gives no usable value.
int ParseRing(const std::string& document);

// The settings document for a value, as it is written.
std::string RenderSettings(int ring);
