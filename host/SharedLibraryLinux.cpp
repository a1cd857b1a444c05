#include <dlfcn.h>

#include "SharedLibrary.h"

void* OpenSharedLibrary(const std::string& path, std::string& error) {
    // Local binding keeps the library's own symbols apart from the plug-in code that is
    // linked into this program. The library's code stays mapped after dlclose, because
    // its log lives until the process ends: unmapped, the log would be unreachable.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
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
