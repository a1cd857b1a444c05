// The bottom layer of the plug-in: what every subsystem may use. It holds the record
// types and callbacks of the host interface, the stored host callbacks, the log, and the
// worker's time. It includes nothing of the layers above it (hid, settings, worker,
// plugin).
//
// This header: the types that cross the library boundary, shared by the entry points
// and by the layers that fill the records.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define PHONE_API __stdcall
#define PHONE_CDECL __cdecl
#define PHONE_EXPORT
#else
#define PHONE_API
#define PHONE_CDECL
#define PHONE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Host callbacks: stdcall, 32-bit arguments, the host's cookie first. Their results are ignored.
typedef int(PHONE_API* LogCallback)(void* cookie, const char* text);
typedef int(PHONE_API* ConnectCallback)(void* cookie, uint32_t first, uint32_t second);
typedef int(PHONE_API* KeyCallback)(void* cookie, int keyCode, int state);

// Owned by the plug-in at one fixed address; the host reads it whenever it likes.
struct PhoneCapabilities {
    uint32_t reserved;        // offset 0: always 0
    uint8_t settingsQueried;  // offset 4: 1 once GetPhoneSettings has run
    uint8_t padding[3];
};

// Owned by the host: two words that the plug-in fills with 1 and 0.
struct PhoneInterfaceDescription {
    uint32_t first;
    uint32_t second;
};

// Owned by the host; the plug-in uses only the first field.
struct PhoneSettings {
    int32_t ring;
};

}  // extern "C"
