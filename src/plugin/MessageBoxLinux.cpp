#include "plugin/MessageBox.h"

// There is no system message box here: the box cannot be shown.
int ShowInformationBox(void*, const char*, const char*) {
    return 0;
}
