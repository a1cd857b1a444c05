// The settings layer: the one setting, "ring", kept in a JSON file beside the plug-in
// library. It uses only the core layer and the JSON library; it returns values and marks
// nothing in the records of the entry points above it.
#pragma once

#include <string>

// The default, whenever the file gives no usable value.
constexpr int kDefaultRing = 1;

// The ring value in the settings file; kDefaultRing when there is no settings path, no
// file, or no usable value in it. Never throws.
int LoadRing();

// Writes ring to the settings file in one step: the old file stays whole unless the new
// one is complete. 0 when saved, -1 when not (no settings path, or a failure). Never throws.
int SaveRing(int ring);

// path with the extension of its last component replaced by ext; empty when the last
// component has no dot. Only separator divides components.
std::string ChangeFileExt(const std::string& path, const std::string& ext, char separator);

// The settings path of this library: its own path with ".cfg"; empty when none.
std::string SettingsPath();

// The file that a save writes first, beside the settings file and no longer than its
// path. Saves within the process take turns with it.
std::string TemporarySettingsPath(const std::string& path);

// The value of "ring" in a settings document; 1 when it gives no usable value.
int ParseRing(const std::string& document);

// The settings document for a value, as it is written.
std::string RenderSettings(int ring);
