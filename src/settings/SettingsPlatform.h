// What the settings file needs of the platform, one implementation per platform.
#pragma once

#include <cstdio>
#include <string>

// The separator of the platform's module paths.
extern const char kPathSeparator;

// The full path of the library file that holds this code; empty when it cannot be had
// whole.
std::string GetModulePath();

// A number that no other process running now has: it keeps the files of saves in two
// programs apart.
unsigned ProcessNumber();

enum class FileResult {
    Done,
    Missing,  // there is no file of that name
    Taken,    // the name is in use (a file, a folder, a file on its way out): try another
    Busy,     // another program holds the file for a moment: worth trying again
    Failed,
};

struct OpenedFile {
    std::FILE* file;  // null unless result is Done
    FileResult result;
};

// Opens an existing file for reading as text, letting others read, write, replace and
// remove it meanwhile. Done, Missing, Busy or Failed.
OpenedFile OpenToRead(const std::string& path);

// Creates a new file for writing as text; never opens one that is there already. Done,
// Taken or Failed.
OpenedFile CreateToWrite(const std::string& path);

// Moves from over to in one step, replacing to. Done, Busy or Failed.
FileResult MoveIntoPlace(const std::string& from, const std::string& to);

// Removes a file. Done, Missing, Busy or Failed.
FileResult RemoveFile(const std::string& path);

// A pause between two tries of a file operation.
void PauseBeforeRetry(unsigned ms);
