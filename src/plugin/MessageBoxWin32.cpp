/*
 * Shows the box through MessageBoxA, which reads both strings as ANSI.
 */
#include <windows.h>

#include "plugin/MessageBox.h"

int ShowInformationBox(void* owner, const char* text, const char* caption) {
    return MessageBoxA(static_cast<HWND>(owner), text, caption, MB_ICONINFORMATION | MB_OK);
}
