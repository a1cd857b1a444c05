// What the settings file needs of the platform, one implementation per platform. Each
// implements the protocol stated in settings/Settings.h.
#pragma once

#include <cstdint>
#include <string>

#include "settings/Settings.h"

// The separator of the platform's module paths.
extern const char kPathSeparator;

// The full path of the library file that holds this code; empty when it cannot be had
// whole. What it may wait for differs by platform, and matters because a host callback
// on the worker may reach it while the host unloads the library:
// - Linux: reads /proc/self/maps, which takes no lock of the loader. Only where /proc
//   cannot be read (a container or sandbox without it) it asks the loader (dladdr),
//   which takes the loader's lock: there, a settings call from inside a host callback
//   while the host unloads the library in dlclose would wait for the unload, which waits
//   for the worker.
// - Windows: GetModuleFileNameA takes the loader's lock. An unload cannot stop in
//   DllMain waiting for the worker meanwhile: the worker holds a reference of its own to
//   the library, so the last FreeLibrary runs DllMain only once the worker has gone.
std::string GetModulePath();

// The system's flush to the disk of an open file or folder (SettingsEnvironment::flush).
bool FlushToDisk(intptr_t file);

// The whole settings file at path into text; false when there is none to read (no file,
// no right to read it, held by another program past kHeldFileWaitMs, a failed read).
bool ReadSettingsFile(const std::string& path, const SettingsEnvironment& environment,
                      std::string& text);

// Saves text as the whole content of the settings file at path; true when it is on the
// disk.
bool WriteSettingsFile(const std::string& path, const std::string& text,
                       const SettingsEnvironment& environment);

// The writers' lock of the settings file at path, as a save takes it: tried for at most
// ms through the environment's pauses, held until destroyed (on Windows, by the thread
// that took it).
class WritersLock {
  public:
    WritersLock(const std::string& path, uint32_t ms, const SettingsEnvironment& environment);
    ~WritersLock();
    WritersLock(const WritersLock&) = delete;
    WritersLock& operator=(const WritersLock&) = delete;
    bool Held() const { return held; }
    // What holds the lock: on Linux the open settings file, on Windows the mutex.
    intptr_t Handle() const { return handle; }

  private:
    intptr_t handle = -1;
    bool held = false;
};
