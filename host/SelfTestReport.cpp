/*
 * Turns key events, device lists and step results into the decisions and wording of the self-test.
 * Key events pass through KeyPresses::Counts first, and the codes it accepts go on to AnswerOf for
 * a question or to KeyChecklist::Tick for the key step. KeyPresses carries state from one step to
 * the next, so one object has to serve the whole run and also see the events that are passed over
 * before a question. DescribeSearch supplies the failure text when the handset is not opened, and
 * the collected StepResults end in Verdict and VerdictExitCode.
 */
#include "SelfTestReport.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "worker/HandsetProtocol.h"

namespace {

using handset::HostKeyCode;

// "vendor 0x04B4 and product 0x0302", the numbers the plug-in looks for.
std::string HandsetIds() {
    // With four-digit numbers the text takes 32 characters and its terminator, so 48 leaves room.
    char text[48];
    std::snprintf(text, sizeof(text), "vendor 0x%04X and product 0x%04X", handset::kVendorId,
                  handset::kProductId);
    return text;
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            // Only the last name gets "and": three names give "a, b and c", two give "a and b",
            // one stands alone, and an empty list gives an empty text.
            text += i + 1 == names.size() ? " and " : ", ";
        }
        text += names[i];
    }
    return text;
}

std::string Counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

Answer AnswerOf(int keyCode) {
    if (keyCode == static_cast<int>(HostKeyCode::Hash)) {
        return Answer::Yes;
    }
    if (keyCode == static_cast<int>(HostKeyCode::Star)) {
        return Answer::No;
    }
    // Any other key is no answer, so the caller goes on waiting for # or * until its deadline.
    return Answer::None;
}

bool KeyPresses::Counts(int keyCode, int state) {
    // Returns before touching pressed, so a hook event between a key's press and its release does
    // not make that release count as a second press.
    if (keyCode == static_cast<int>(HostKeyCode::Hook)) {
        return false;
    }
    if (state != 0) {
        pressed = keyCode;
        return true;
    }
    const bool pressCame = pressed == keyCode;
    pressed = -1;
    return !pressCame;
}

// The self-test's own checklist, apart from the worker's keyMap on purpose: it checks a
// library loaded by path, which the host's linked-in table need not match.
const std::vector<KeyChecklist::Key>& KeyChecklist::Keys() {
    // Built once, on the first call. The order is also the order of Missing, and the size, 16, is
    // the total that Complete compares against.
    static const std::vector<Key> keys = {
        {static_cast<int>(HostKeyCode::Digit0), "0"},
        {static_cast<int>(HostKeyCode::Digit1), "1"},
        {static_cast<int>(HostKeyCode::Digit2), "2"},
        {static_cast<int>(HostKeyCode::Digit3), "3"},
        {static_cast<int>(HostKeyCode::Digit4), "4"},
        {static_cast<int>(HostKeyCode::Digit5), "5"},
        {static_cast<int>(HostKeyCode::Digit6), "6"},
        {static_cast<int>(HostKeyCode::Digit7), "7"},
        {static_cast<int>(HostKeyCode::Digit8), "8"},
        {static_cast<int>(HostKeyCode::Digit9), "9"},
        {static_cast<int>(HostKeyCode::Star), "*"},
        {static_cast<int>(HostKeyCode::Hash), "#"},
        {static_cast<int>(HostKeyCode::SideKey1), "side key 1"},
        {static_cast<int>(HostKeyCode::SideKey2), "side key 2"},
        {static_cast<int>(HostKeyCode::SideKey3), "side key 3"},
        {static_cast<int>(HostKeyCode::SideKey4), "side key 4"},
    };
    return keys;
}

bool KeyChecklist::Tick(int keyCode) {
    const bool known = std::any_of(Keys().begin(), Keys().end(),
                                   [&](const Key& key) { return key.code == keyCode; });
    // Unknown codes and repeats are kept out of seen. Complete compares only sizes, so either one
    // getting in would make it report a full checklist with a key still missing.
    if (!known || std::find(seen.begin(), seen.end(), keyCode) != seen.end()) {
        return false;
    }
    seen.push_back(keyCode);
    return true;
}

std::vector<std::string> KeyChecklist::Missing() const {
    std::vector<std::string> names;
    for (const Key& key : Keys()) {
        if (std::find(seen.begin(), seen.end(), key.code) == seen.end()) {
            names.emplace_back(key.name);
        }
    }
    return names;
}

std::string KeyChecklist::NameOf(int keyCode) {
    for (const Key& key : Keys()) {
        if (key.code == keyCode) {
            return key.name;
        }
    }
    return "key code " + std::to_string(keyCode);
}

std::string DescribeSearch(const std::vector<HidDeviceSeen>& devices) {
    // A device with several collections is listed once for each: count the devices.
    std::set<std::string> paths;
    size_t unidentified = 0;
    std::vector<const HidDeviceSeen*> handsets;
    for (const HidDeviceSeen& device : devices) {
        // The first entry of a path decides for the device, and later ones are skipped: four
        // entries over three paths count as three devices.
        if (!paths.insert(device.path).second) {
            continue;
        }
        if (!device.identified) {
            ++unidentified;
        } else if (device.vendorId == handset::kVendorId &&
                   device.productId == handset::kProductId) {
            // Points into the caller's devices, which outlives this call, so nothing is copied.
            handsets.push_back(&device);
        }
    }
    std::string text = Counted(paths.size(), "HID device", "HID devices");
    if (unidentified > 0) {
        text += " (" + std::to_string(unidentified) + " of them would not give their numbers)";
    }
    if (handsets.empty()) {
        return text + ", none with " + HandsetIds();
    }
    text += ", " + std::to_string(handsets.size()) + " with " + HandsetIds() +
            ", which the plug-in did not open:";
    for (const HidDeviceSeen* handset : handsets) {
        text += " " + handset->path;
        if (!handset->note.empty()) {
            text += " (" + handset->note + ")";
        }
    }
    return text;
}

std::vector<std::string> DigitSweep() {
    std::vector<std::string> texts;
    for (int first = 0; first < 10; ++first) {
        std::string text;
        for (int position = 0; position < 10; ++position) {
            // The remainder wraps after 9: with first at 3, position 6 gives 9 and position 7
            // gives 0, making "3456789012".
            text += static_cast<char>('0' + (first + position) % 10);
        }
        texts.push_back(text);
    }
    return texts;
}

std::string DescribeClock(const std::tm& now) {
    static const char* const kWeekdays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    // "Step 2" in the text is fixed: it relies on the segments step coming second and on the
    // registration state it sets staying on until the clock step.
    char text[200];
    std::snprintf(text, sizeof(text),
                  "%02d-%02d on the date line, %02d:%02d:%02d and counting on the number "
                  "line, the %s mark, both clock marks and, still from step 2, the registered "
                  "mark",
                  now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec,
                  now.tm_wday >= 0 && now.tm_wday < 7 ? kWeekdays[now.tm_wday] : "weekday");
    return text;
}

std::string Verdict(const std::vector<StepResult>& steps) {
    std::vector<std::string> passed;
    std::vector<std::string> failed;
    for (const StepResult& step : steps) {
        if (step.passed) {
            passed.push_back(step.name);
        } else {
            // The failure text is read only here, since a passed step may carry one too: Ask hands
            // over "answered no" even for a yes.
            failed.push_back(step.name + ": " + step.failure);
        }
    }
    // Asks VerdictExitCode rather than looking at failed, so that the printed line and the exit
    // code agree, also for an empty list.
    if (VerdictExitCode(steps) == 0) {
        return "VK-71 self-test: PASS (" + JoinNames(passed) + ")";
    }
    std::string text = "VK-71 self-test: FAIL: ";
    for (size_t i = 0; i < failed.size(); ++i) {
        text += (i > 0 ? "; " : "") + failed[i];
    }
    return failed.empty() ? text + "nothing was tested" : text;
}

int VerdictExitCode(const std::vector<StepResult>& steps) {
    const bool allPassed =
        std::all_of(steps.begin(), steps.end(), [](const StepResult& step) { return step.passed; });
    // all_of is true for an empty list, so without the first test a run with no results would
    // pass.
    return !steps.empty() && allPassed ? 0 : 1;
}
