// The plug-in's own calls behind its entry points.
#pragma once

#include "worker/WorkerEnvironment.h"

// Connect with a worker environment of the caller's: the exported Connect passes the
// system's; the tests and the stand-in host, which link the plug-in's code, pass the
// simulator's. Always 0.
int ConnectWith(const WorkerEnvironment& environment);
