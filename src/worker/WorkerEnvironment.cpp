/*
 * Bundles the system clock, HID source and thread functions; runObserver keeps its null default.
 */
#include "worker/WorkerEnvironment.h"

#include "core/Clock.h"
#include "hid/HidPlatform.h"
#include "worker/WorkerThread.h"

WorkerEnvironment SystemWorkerEnvironment() {
    return WorkerEnvironment{&SystemClock(), &SystemHidSource(), &CreateWorkerThread,
                             &WaitForWorkerThread};
}
