// vk71-host --self-test: walks the owner of a handset through their setup in about a
// minute, through the plug-in's entry points only, on the system's HID access (the real
// handset, or under Wine the virtual driver's). Is the handset found; every segment, each
// digit in every position, the clock; a short ring; each key; the hook. The person
// answers on the handset's keypad, so the self-test reads nothing from its input, and a
// test can stand in for the person by acting on the virtual driver from outside.
#pragma once

#include "Host.h"

// Runs the self-test with the plug-in that options name (a library by path, or the
// linked-in code on the system's HID access). Prints every step and ends with one
// verdict line; returns 0 when everything passed, 1 when something did not, 2 when the
// plug-in could not be loaded.
int RunSelfTest(const HostOptions& options);
