// A modal information box with one OK button. Returns what the system's box returns:
// 1 once the user has closed it, 0 when it cannot be shown.
#pragma once

int ShowInformationBox(void* owner, const char* text, const char* caption);
