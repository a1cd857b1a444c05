// The plug-in's internal calls behind its entry points, for the code that links the
// plug-in's objects (the tests, the stand-in host and the bench); none is exported. The
// host's interface is Phone.h.
#pragma once

#include "worker/WorkerEnvironment.h"

// Connect with a worker environment of the caller's: the exported Connect passes the
// system's; the tests and the stand-in host, which link the plug-in's code, pass the
// simulator's. Always 0.
int ConnectWith(const WorkerEnvironment& environment);
