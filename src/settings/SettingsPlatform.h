// What the settings file needs of the platform, one implementation per platform.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The separator of the platform's module paths.
extern const char kPathSeparator;

// The full path of the library file that holds this code; empty when it cannot be had
// whole. Takes no lock of the system's loader, so a host callback may reach it while the
// host unloads the library.
std::string GetModulePath();

// A number that no other process running now has; one of the inputs of the names that
// saves pick for their files.
unsigned ProcessNumber();

enum class FileResult {
    Done,
    Missing,  // there is no file of that name
    Taken,    // the name is in use (a file, a folder, a file on its way out): try another
    Busy,     // another program holds the file for a moment: worth trying again
    Denied,   // the user may not do this here (a read-only file, no right to the file or
              // its folder): trying again will not help
    Failed,
};

struct OpenedFile {
    std::FILE* file;  // null unless result is Done
    FileResult result;
};

// Opens an existing file for reading as text, letting others read, write, replace and
// remove it meanwhile. Done, Missing, Busy, Denied or Failed.
OpenedFile OpenToRead(const std::string& path);

// What a save finds at the settings path.
struct SaveTarget {
    // Done (a file the user may write), Missing (no file yet), Busy, Denied or Failed.
    FileResult result;
    // The file that a new one may take the place of, in one step, without losing what the
    // user set up: the settings file itself, or the target of a link there. Empty when
    // only a rewrite in place keeps it (a link whose target is not there yet, hard links,
    // an access list that a new file would not have).
    std::string replaceable;
};
SaveTarget ExamineSaveTarget(const std::string& path);

// Creates a new file for writing as text, beside replaced and with its owner, mode,
// access list and attributes as far as the platform keeps them (none when replaced is
// empty). Never opens one that is there already. Until the file is closed, other saves
// can see that it is being written (RemoveAbandoned leaves it alone). Done, Taken, Busy
// (replaced is held for a moment), Denied (no file may be made here, or not with what
// replaced has) or Failed.
OpenedFile CreateTemporary(const std::string& path, const std::string& replaced);

// Moves from over to in one step, replacing to; from may still be open. Done, Busy or
// Failed.
FileResult MoveIntoPlace(const std::string& from, const std::string& to);

// Opens a file for writing as text without cutting it, creating it when it is not there
// (through a link, its target). Done, Busy, Denied or Failed.
OpenedFile OpenToRewrite(const std::string& path);

// Ends the file where the stream stands, after writing what it holds; true when done.
bool CutAtPosition(std::FILE* file);

// Removes a file. Done, Missing, Busy or Failed.
FileResult RemoveFile(const std::string& path);

// Removes a file that a save left, unless a save is still writing it. Done, Missing,
// Busy (being written, or held for a moment) or Failed.
FileResult RemoveAbandoned(const std::string& path);

// A turn at the settings file at path, which the other programs that use this code on it
// wait for: Windows replaces no file that any program has open, however it shares it, so
// a save that met the loads of other instances of the host could find the file open at
// every try. Held until destroyed when it came within ms; held at once where the platform
// replaces open files, and where no turn can be had (other programs are waited for, as
// before).
class SettingsTurn {
  public:
    SettingsTurn(const std::string& path, unsigned ms);
    // NOLINTNEXTLINE(performance-trivially-destructible): Windows releases the turn here
    ~SettingsTurn();
    SettingsTurn(const SettingsTurn&) = delete;
    SettingsTurn& operator=(const SettingsTurn&) = delete;
    bool Held() const { return held; }

  private:
    // What the platform holds for the turn; unused where the platform needs none.
    [[maybe_unused]] void* turn = nullptr;
    bool held = false;
};

// The paths of the files in prefix's folder whose names begin with prefix's last
// component.
std::vector<std::string> FilesBeginningWith(const std::string& prefix);
