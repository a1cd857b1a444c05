#include <windows.h>

// Loading and unloading start nothing of the plug-in's own; every notification succeeds.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
