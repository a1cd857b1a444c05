// Loading a library by path and finding its exports: dlopen on Linux, LoadLibraryA on
// Windows. One platform file per system, for the stand-in host and the bench.
#pragma once

#include <string>

// The loaded library, or null with error saying why.
void* OpenSharedLibrary(const std::string& path, std::string& error);

// The address of the export called name, or null when the library has none.
void* FindExport(void* library, const char* name);

// Unloads the library when this was its last opening, as the softphone's FreeLibrary
// does: nothing keeps it mapped.
void CloseSharedLibrary(void* library);
