// Loading a library by path and finding its exports: dlopen on Linux, LoadLibraryA on
// Windows. One platform file per system.
#pragma once

#include <string>

// The loaded library, or null with error saying why.
void* OpenSharedLibrary(const std::string& path, std::string& error);

// The address of the export called name, or null when the library has none.
void* FindExport(void* library, const char* name);

void CloseSharedLibrary(void* library);
