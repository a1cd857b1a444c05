// The self-test's judgement, apart from its waiting and printing: which key events are
// presses and answers, which keys have come, what to say about the system's HID devices
// when the handset is not found, and the one-line verdict. No I/O, no threads, no time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// A person's answer, given on the handset's keypad: # yes, * no.
enum class Answer { None, Yes, No };

// The answer a key press gives.
Answer AnswerOf(int keyCode);

// Which key events stand for a press by the person, over the whole self-test. A press
// does; so does the release of a key whose press never came, since the plug-in takes the
// handset's first report after an opening for its reference only, and a handset that
// sends reports only when something changes has its first key press swallowed that
// way. The release of a key whose press came does not: it ends that same press, even
// when the press answered the step before. The hook is no key.
class KeyPresses {
  public:
    bool Counts(int keyCode, int state);

  private:
    int pressed = -1;  // the key whose press came last, until it is released
};

// The handset's keys, ticked off as their events come.
class KeyChecklist {
  public:
    struct Key {
        int code;          // the host key code
        const char* name;  // as the person finds it on the handset
    };
    // Every key of the handset, in the order the prompt names them.
    static const std::vector<Key>& Keys();

    // Ticks off the key of a press. True when the key is ticked off now for the first
    // time.
    bool Tick(int keyCode);

    int Ticked() const { return static_cast<int>(seen.size()); }
    bool Complete() const { return seen.size() == Keys().size(); }
    // The names of the keys not ticked off yet, in the prompt's order.
    std::vector<std::string> Missing() const;
    static std::string NameOf(int keyCode);

  private:
    std::vector<int> seen;
};

// One HID device as the host's own search found it, for telling a person what is there.
struct HidDeviceSeen {
    std::string path;
    bool identified = false;  // its vendor and product numbers could be read
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string note;  // what stands in the way of using it, if the search knows
};

// What the search saw, for when the plug-in did not open the handset: "3 HID devices,
// none with vendor 0x04B4 and product 0x0302", or, when a device with those numbers is
// there, which one and what its note says.
std::string DescribeSearch(const std::vector<HidDeviceSeen>& devices);

// The number line texts that walk each digit through every position: "0123456789",
// "1234567890", ... "9012345678".
std::vector<std::string> DigitSweep();

// What the LCD's clock shows at the given local time, for a person to compare: "03-06 on
// the date line, 09:05:07 and counting on the number line, the wed mark and both clock
// marks".
std::string DescribeClock(const std::tm& now);

struct StepResult {
    std::string name;  // "segments", "keys", ...
    bool passed = false;
    std::string failure;  // what went wrong, when it did not pass
};

// The one line that ends the self-test: "VK-71 self-test: PASS (...)" naming every step,
// or "VK-71 self-test: FAIL: ..." naming each step that did not pass and why.
std::string Verdict(const std::vector<StepResult>& steps);

// 0 when every step passed (and there was at least one), 1 otherwise.
int VerdictExitCode(const std::vector<StepResult>& steps);
