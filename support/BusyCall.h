// A busy call, played between the worker's ticks: the host's side (the number shown and
// taken away, the ringer on and off) and the handset's (a key with the hook, an unmapped
// key, each let go), for counting what the worker's steady state costs.
#pragma once

#include "sim/VirtualHidBus.h"
#include "worker/PhoneState.h"

// What happens before tick number tick; the pattern repeats every 200 ticks.
void PlayBusyCall(int tick, PhoneState& phone, VirtualHidBus& bus);
