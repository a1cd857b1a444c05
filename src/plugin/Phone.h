// The plug-in layer, on top of all others: the entry points that the host finds in the
// export table, DllMain, and the library's export and version tables. It uses every
// layer below it (core, hid, settings, worker).
//
// This header: the host's interface, and nothing else.
#pragma once

#include "core/HostInterface.h"

extern "C" {

PHONE_EXPORT int PHONE_API Connect(void);
PHONE_EXPORT int PHONE_API Disconnect(void);
PHONE_EXPORT void PHONE_API GetPhoneCapabilities(PhoneCapabilities** capabilities);
PHONE_EXPORT void PHONE_API GetPhoneInterfaceDescription(PhoneInterfaceDescription* description);
PHONE_EXPORT int PHONE_API GetPhoneSettings(PhoneSettings* settings);
PHONE_EXPORT int PHONE_API Ring(int state);
PHONE_EXPORT int PHONE_API SavePhoneSettings(PhoneSettings* settings);
PHONE_EXPORT int PHONE_API SetCallState(int state, const char* display);
PHONE_EXPORT void PHONE_API SetCallbacks(void* cookie, LogCallback lpLog, ConnectCallback lpConnect,
                                         KeyCallback lpKey);
PHONE_EXPORT int PHONE_API SetRegistrationState(int state);
PHONE_EXPORT int PHONE_API ShowSettings(void* owner);
PHONE_EXPORT int PHONE_CDECL SomeFunction(const char* text);

}  // extern "C"
