// What the settings file needs of the platform, one implementation per platform.
#pragma once

#include <string>

// The separator of the platform's module paths.
extern const char kPathSeparator;

// The full path of the library file that holds this code; empty when it cannot be had
// whole.
std::string GetModulePath();

enum class MoveResult {
    Moved,
    Busy,  // another program holds the file open for a moment: worth trying again
    Failed,
};

// Moves from over to in one step, replacing to.
MoveResult MoveIntoPlace(const std::string& from, const std::string& to);

// A pause between two tries of a save.
void PauseBeforeRetry(unsigned ms);
