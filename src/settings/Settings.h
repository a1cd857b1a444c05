// The settings layer: the one setting, "ring", kept in a JSON file beside the plug-in
// library. It uses only the core layer and the JSON library; it returns values and marks
// nothing in the records of the entry points above it.
//
// The protocol that every load and save of every instance follows, on both systems:
//
// - One writers' lock per settings file, taken by every save of every instance in every
//   session, and named by the file's identity rather than by how its path is spelled.
//   Linux: flock on the settings file itself, opened through the path (a link leads to
//   its target, every name of a hard link to the one file); once taken, the path must
//   still name the locked file, or a save that replaced it meanwhile has moved on and
//   the lock of the file there now is taken instead. The file is made, empty, when there
//   is none yet, so that there is something to lock. Windows: a mutex in Global\, open
//   to every user, named from the volume and file index of the folder of the file that
//   the path leads to (through a link, its target) and that file's name in lower case,
//   or from the file's own index when it has several names, since such a file is only
//   ever rewritten in place. The system lets go of either when its holder ends, however
//   it ends.
// - A save waits for the lock at most kSaveWaitMs, and then fails. Within the lock it
//   writes the whole new content to ONE fixed name of this code's own, the settings
//   path followed by kSavingSuffix (a killed save's leftover there is cut and reused,
//   and nothing else is ever written, moved or removed), gives it the old file's owner,
//   mode or access list and attributes, flushes it to the disk, moves it over the
//   settings file, and on Linux then flushes the folder (Windows moves write-through).
// - Where a new file cannot stand in for the old one, the old one is rewritten in place,
//   within the same lock: one write over its start, a cut after the new end, a flush.
//   That is a file with other names (a hard link), an access list, an owner that the
//   saving user cannot give a new file, or a folder the user may not add to (the
//   writable file of a system-wide install), or, on Windows, a path too long for a name
//   beside it.
// - A load takes no lock on Linux: a move leaves a reader the old file or the new. On
//   Windows, where no file may be moved over one that a reader has open, a load waits
//   for the lock at most kLoadWaitMs, so that it stays out of a save's way, and then
//   reads whether it has it or not. A file that another program holds for a moment (a
//   scanner, an indexer) is tried again for at most kHeldFileWaitMs, by a load and a
//   save alike.
//
// How long each call may wait at most, besides the time the disk takes to flush:
// - a load: nothing on Linux; on Windows kLoadWaitMs for a save, then kHeldFileWaitMs
//   for a file that another program holds;
// - a save: kSaveWaitMs for another instance's save; on Windows kHeldFileWaitMs more,
//   twice (to open the old file, and to move the new one over it), for another program.
//
// What is left when a save is cut off:
// - killed, or the system crashed, at any point: the old file whole, or the new one, and
//   at most the file under the saving name, which the next save takes over; a first
//   save may leave the settings file empty, which loads as the default, as no file did;
// - a power cut after a save returned 0: the new content, which was on the disk before
//   the save returned; a power cut during a save: the old file or the new one;
// - rewritten in place: a load meanwhile reads the old content, or the new one
//   followed by the rest of the old one (only the first value counts); a crash or a
//   power cut in the middle of that write can leave a file that gives the default.
#pragma once

#include <cstdint>
#include <string>

// The default, whenever the file gives no usable value.
constexpr int kDefaultRing = 1;

// How long a save waits for the writers' lock while another instance saves.
constexpr uint32_t kSaveWaitMs = 1000;
// How long a load on Windows waits for the writers' lock before it reads anyway.
constexpr uint32_t kLoadWaitMs = 100;
// How long a load or a save keeps trying a file that another program holds.
constexpr uint32_t kHeldFileWaitMs = 250;
// The pause between two tries while waiting for either.
constexpr uint32_t kPollMs = 5;

// What a save writes first, beside the file it replaces: that file's path followed by
// this.
extern const char kSavingSuffix[];

// What loads and saves take from whoever runs them.
struct SettingsEnvironment {
    void (*pause)(uint32_t ms);  // between two tries while the lock or the file is held
    // Puts what was written through an open file or folder on the disk (the system's
    // descriptor or handle); false when it could not.
    bool (*flush)(intptr_t file);
};

// The system's: real pauses, real flushes.
const SettingsEnvironment& SystemSettingsEnvironment();

// The ring value in the settings file; kDefaultRing when there is no settings path, no
// file, or no usable value in it. Waits as the protocol above says. Never throws.
int LoadRing();

// LoadRing for the file at path.
int LoadRingFrom(const std::string& path, const SettingsEnvironment& environment);

// Writes ring to the settings file by the protocol above: 0 when it is saved and on the
// disk, -1 when not (no settings path, the lock or the file held past its bound, a
// refusal, a failed write or flush). Never throws.
int SaveRing(int ring);

// SaveRing for the file at path.
int SaveRingTo(const std::string& path, int ring, const SettingsEnvironment& environment);

// path with the extension of its last component replaced by ext; empty when the last
// component has no dot. Only separator divides components.
std::string ChangeFileExt(const std::string& path, const std::string& ext, char separator);

// The settings path of this library: its own path with ".cfg"; empty when none.
std::string SettingsPath();

// The value of "ring" in a settings document; 1 when it gives no usable value. Checks
// every value before converting it, so the JSON library never throws.
int ParseRing(const std::string& document);

// The settings document for a value, as it is written.
std::string RenderSettings(int ring);
