// How a program talks to vk71-gadget, the VK-71 USB gadget's device side: lines of text
// over TCP on the loopback interface, so that a Windows program under Wine reaches it
// as well as a Linux one.
//
// A client sends one command a line and gets one answer a line, in order:
//   input KEY HOOK   an input report with these key and hook bytes (hex or decimal)
//   raw HEX          an input report of exactly these bytes (any length up to 64; a
//                    gadget that numbers its reports sends no id of its own before them)
//   unplug, plug     unbinds the gadget from its USB device controller, binds it again
//   hold, release    stops taking output reports, takes them again
//   status           "ok present=0|1 holding=0|1 received=N"
//   show             "ok lcd=... ring=on|off": what the handset shows now
//   sync             answers once the output reports the gadget has been sent are read
//   quit             ends the gadget's program
// The answer is "ok ..." or "error WHY". Between answers, every output report the
// gadget takes comes to every client as "report HEX" (the report id first: 00, or 01
// from a gadget that numbers its reports), in the order they came.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gadget {

constexpr int kDefaultPort = 7171;

// "report 0011AB..." for these bytes.
std::string ReportLine(const uint8_t* bytes, int length);
// The bytes of a "report" line's or raw command's hex; false if it is not hex.
bool ParseHex(const std::string& hex, std::vector<uint8_t>& bytes);

}  // namespace gadget
