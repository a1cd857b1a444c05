// The measurements, each giving its figures as one JSON object. A measurement that
// cannot finish gives an object with an "error" member.
#pragma once

#include <json/json.h>

#include <string>

// Key press and release to lpKey, in real time on the virtual handset: presses at
// random moments of the tick; with ringEveryTick, the host changes the ring state
// often enough that every tick also sends a ring report.
Json::Value MeasureKeyLatency(int presses, bool ringEveryTick, unsigned seed);

// Fast dialling in real time on the virtual handset: 20 presses and releases at 10 keys a
// second (with ringEveryTick, a ring report in every tick meanwhile), each event's time
// from its report to lpKey; then a flood of 1,000 reports in a second, pressing and
// releasing, the last a release: how many events reached lpKey, and whether the host
// ends with the key released, as the handset has it.
Json::Value MeasureBurst(bool ringEveryTick);

// Disconnect with the handset open, called at random moments of the tick.
Json::Value MeasureDisconnect(int calls, unsigned seed);

// The shipped library loaded by path with no handset present: the time from the load to
// the worker's start line and to the end of its first open attempt; then, when attempts
// is above 0, the process's CPU time and context switches over that many further open
// attempts. wineserver: the Linux id of the Wine server to measure too, or 0.
Json::Value MeasureAbsent(const std::string& path, int attempts, long wineserver);

// The worker with the virtual handset open and idle, in real time, for seconds.
Json::Value MeasureIdle(int seconds, long wineserver);

// Nothing of the plug-in at work: what the process costs by itself, for seconds.
Json::Value MeasureBaseline(int seconds, long wineserver);

// The three CPU measurements in one process, one after another: the baseline, the
// handset absent (shipped library), then open and idle; after settle seconds of doing
// nothing, in which the Wine server saves the registry that the program's start
// changed (it saves every 30 s when something changed, which would otherwise fall into
// one window and not another).
Json::Value MeasureCpu(const std::string& library, int settle, int baselineSeconds, int attempts,
                       int idleSeconds, long wineserver);

// Heap allocations of the worker's ticks in steady state (in virtual time) and of each
// entry point on the host's thread. withMessageBoxes: also call ShowSettings and
// SomeFunction (they show nothing on Linux; on Windows they wait for a user).
Json::Value MeasureAllocations(bool withMessageBoxes);
