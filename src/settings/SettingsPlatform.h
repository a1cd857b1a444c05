// What the settings file needs of the platform, one implementation per platform.
#pragma once

#include <string>

// The separator of the platform's module paths.
extern const char kPathSeparator;

// The full path of the library file that holds this code; empty when it cannot be had
// whole.
std::string GetModulePath();

// Moves from over to in one step, replacing to. False on failure.
bool MoveIntoPlace(const std::string& from, const std::string& to);

// A number that tells this process apart from others, for temporary file names.
unsigned long ProcessNumber();
