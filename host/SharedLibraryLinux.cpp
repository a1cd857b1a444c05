#include <dlfcn.h>

#include "SharedLibrary.h"

void* OpenSharedLibrary(const std::string& path, std::string& error) {
    // Local binding keeps the library's own symbols apart from the plug-in code that is
    // linked into this program. No RTLD_NODELETE: closing the library unmaps it, as
    // FreeLibrary does in the softphone, so that a thread still in its code after
    // Disconnect crashes the stand-in host or the bench rather than a user's softphone.
    // The library's log object, never destroyed, is then unreachable, which the leak
    // checker is told where it runs such a host (tests/CMakeLists.txt).
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : "cannot load '" + path + "'";
    }
    return library;
}

void* FindExport(void* library, const char* name) {
    return dlsym(library, name);
}

void CloseSharedLibrary(void* library) {
    dlclose(library);
}
