// The shipped library loaded by path, as the stand-in host loads it (host/SharedLibrary.h),
// and unloaded again at the latest when this is destroyed.
#pragma once

#include <string>

#include "host/SharedLibrary.h"

class PluginLibrary {
  public:
    PluginLibrary() = default;
    ~PluginLibrary() { Unload(); }
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Loads the library by path; false, with Error() set, when it cannot be loaded.
    bool Load(const std::string& path) {
        Unload();
        handle = OpenSharedLibrary(path, error);
        return handle != nullptr;
    }
    // An export by its undecorated name; null when it is missing.
    void* Find(const char* name) const {
        return handle != nullptr ? FindExport(handle, name) : nullptr;
    }
    void Unload() {
        if (handle != nullptr) {
            CloseSharedLibrary(handle);
            handle = nullptr;
        }
    }
    // Why the library could not be loaded, naming its path.
    const std::string& Error() const { return error; }

  private:
    void* handle = nullptr;
    std::string error;
};
