// The plug-in layer, on top of all others: the entry points that the host finds in the
// export table, DllMain, and the library's export and version tables. It uses every
// layer below it (core, hid, settings, worker).
//
// This header: the host's interface, and nothing else. The host may call any entry
// point from any of its threads, and from inside its own callbacks, which run on the
// worker's thread. None lets an exception out, and none but Connect and Disconnect waits
// for the worker or the handset. What the host needs to know of those two
// (worker/WorkerLifecycle.h has the whole of their rules):
// - Disconnect on a host thread returns once the worker has blanked the LCD, closed the
//   handset and ended: within two write bounds (the write under way, then the blank
//   frame), plus what the host's own callbacks hold the worker for. The stop ends the
//   worker's wait at once, with one exception: in the Linux build a wait on the handset
//   (hidapi's read, which has nothing to wait on with the stop) runs out its time, so
//   there a stop may take up to the longest such wait more: the input stage and the
//   pause after it, schedule::kInputTimeoutMs and kTickSleepMs (150 ms together;
//   worker/Schedule.h). On Windows a write's bound is the library's own
//   (schedule::kWriteTimeoutMs); under Wine on a real handset, and in the Linux build, the
//   system's call returns only when the kernel gives the USB transfer up
//   (hid/HidPlatform.h: kLinuxWriteBoundMs, 5 s). Connect on a host thread while a worker
//   stops waits for that stop.
// - A key reaches lpKey as its report arrives while the worker waits (in any pause and
//   in the read), in both builds; one that comes while a report is being written to the
//   handset is read once the write has ended.
// - While the handset is open and nothing happens, the worker wakes once per clock
//   redraw (every schedule::kClockRedrawEveryTicks ticks, 600 ms: about 1.7 a second) on
//   Windows, where SetCallState, SetRegistrationState and Ring end its wait on the handset
//   and are taken at the head of the next tick, as on every platform. In the Linux build
//   hidapi's read ends at nothing but a report, so the worker wakes once per tick there
//   (the input stage and its pause, 150 ms: 6.7 a second).
// - Inside a callback, Disconnect returns at once and the worker stops after the
//   callback; a Connect right after it keeps the worker, unless a host thread is
//   disconnecting meanwhile: then that Connect starts nothing.
// - The host calls Disconnect before it unloads the library. Once Disconnect has
//   returned, FreeLibrary (dlclose) unloads it, and the next load starts from a first
//   load's state, whatever the handset did before (on Windows, unless the system holds
//   the worker's thread back past Disconnect while it ends a write given up: see
//   worker/WorkerLifecycle.h). On Windows a write that the handset
//   still holds then stays with the system: its record, one block of the process heap of
//   under 100 bytes and one event handle, stays until the system ends the write, at most
//   eight for each load unloaded (hid/TransferRecordsWin32.h).
#pragma once

#include "core/HostInterface.h"

extern "C" {

// Starts the worker, which finds, opens and drives the handset on its own thread; keeps
// the one that runs. Always 0.
PHONE_EXPORT int PHONE_API Connect(void);
// Stops the worker: the LCD is blanked and the handset closed. Always 0.
PHONE_EXPORT int PHONE_API Disconnect(void);
// Stores the address of the plug-in's capabilities record, the same on every call, in
// *capabilities; nothing for a null pointer.
PHONE_EXPORT void PHONE_API GetPhoneCapabilities(PhoneCapabilities** capabilities);
// Writes 1 and 0 into the host's two words; nothing for a null pointer.
PHONE_EXPORT void PHONE_API GetPhoneInterfaceDescription(PhoneInterfaceDescription* description);
// Fills settings->ring from the settings file beside the library (1 when it gives none),
// on the calling thread, and marks the settings queried in the capabilities. Always 0.
// Gives the file's value whatever other instances do: on Windows it waits at most 0.1 s
// for another instance's save (settings/Settings.h: kLoadWaitMs) and then reads anyway,
// and at most 0.25 s more while another program holds the file (kHeldFileWaitMs).
PHONE_EXPORT int PHONE_API GetPhoneSettings(PhoneSettings* settings);
// Stores the ring state; the worker tells the handset on its next tick. Always 0.
PHONE_EXPORT int PHONE_API Ring(int state);
// Writes settings->ring to the settings file beside the library, on the calling thread.
// 0 when saved and on the disk; -1 when no settings path can be formed or the file cannot
// be written. Waits at most 1 s for another instance's save (settings/Settings.h:
// kSaveWaitMs), and on Windows at most 0.25 s more, twice, while another program holds
// the file (kHeldFileWaitMs), besides the time the disk takes to flush; then -1.
PHONE_EXPORT int PHONE_API SavePhoneSettings(PhoneSettings* settings);
// Stores the call state and a copy of the text to show (null is empty); the worker
// redraws on its next tick. Always 0.
PHONE_EXPORT int PHONE_API SetCallState(int state, const char* display);
// Replaces the host's callbacks as a whole and greets the host through the new lpLog, on
// the calling thread; refused, without a word, when any argument is null. The previous
// set may still be called by a callback in flight on the worker until it returns: the
// call does not wait for it, since it may itself be made from inside a callback.
PHONE_EXPORT void PHONE_API SetCallbacks(void* cookie, LogCallback lpLog, ConnectCallback lpConnect,
                                         KeyCallback lpKey);
// Stores the registration state; the worker redraws on its next tick. Always 0.
PHONE_EXPORT int PHONE_API SetRegistrationState(int state);
// Shows "No additional settings." in a message box owned by owner (may be null) and
// returns once the user has closed it: the box's result, 0 when none could be shown.
PHONE_EXPORT int PHONE_API ShowSettings(void* owner);
// Shows text in an ownerless message box, as ShowSettings does. The host calls it with
// the C convention and finds it by its plain name only, so it is cdecl and exported
// without a decorated twin: a stdcall export would leave the host's stack unbalanced.
PHONE_EXPORT int PHONE_CDECL SomeFunction(const char* text);

}  // extern "C"
