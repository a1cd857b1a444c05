// The self-test's judgement: which key events are the person's presses, the keys ticked
// off, what the search saw, the digit sweep and the verdict.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/SelfTestReport.h"

namespace {

// Checks the self-test's decisions without a handset: key events, device lists, a calendar time
// and step results go in as plain values, and the answers, sentences and exit codes that come out
// are compared. KeyPresses and KeyChecklist keep state between calls, so their tests depend on the
// order of events. The other functions are called on complete inputs, mostly from tables whose
// label names the failing row.
constexpr int kHash = 11;
constexpr int kStar = 10;
constexpr int kHook = 12;

TEST(SelfTestReport, KeyPressesCountPressesAndReleasesWhosePressNeverCame) {
    struct Event {
        int key;
        int state;
        bool counts;
    };
    // State 1 is a press and 0 a release. In the third row the release of key 2 follows its own
    // press and does not count, but key 3 is released with no press seen, so that release stands
    // for the press.
    const struct {
        const char* label;
        std::vector<Event> events;
    } cases[] = {
        {"a press and its release", {{kHash, 1, true}, {kHash, 0, false}}},
        {"a release whose press was the reference", {{kHash, 0, true}}},
        {"a key over another, then the release",
         {{1, 1, true}, {2, 1, true}, {2, 0, false}, {3, 0, true}}},
        {"the hook is no key", {{kHook, 0, false}, {kHook, 1, false}}},
        {"the same key twice", {{5, 1, true}, {5, 0, false}, {5, 1, true}, {5, 0, false}}},
    };
    for (const auto& c : cases) {
        // A new object for each row, because a press remembered from one row would change how a
        // release in the next one counts.
        KeyPresses presses;
        for (size_t i = 0; i < c.events.size(); ++i) {
            const Event& e = c.events[i];
            EXPECT_EQ(presses.Counts(e.key, e.state), e.counts) << c.label << ", event " << i;
        }
    }
    EXPECT_EQ(AnswerOf(kHash), Answer::Yes);
    EXPECT_EQ(AnswerOf(kStar), Answer::No);
    EXPECT_EQ(AnswerOf(5), Answer::None);
}

TEST(SelfTestReport, KeyChecklistTicksEachOfTheSixteenKeysOnce) {
    KeyChecklist checklist;
    // The hook's code 12 lies inside the range of key codes, so a plain range check would wrongly
    // accept it.
    EXPECT_FALSE(checklist.Tick(kHook)) << "not a key";
    EXPECT_FALSE(checklist.Tick(17)) << "no such key";
    EXPECT_TRUE(checklist.Tick(kHash));
    EXPECT_FALSE(checklist.Tick(kHash)) << "ticked off already";
    EXPECT_EQ(checklist.Ticked(), 1);
    // Only the hash key is ticked, which leaves 15 of 16, listed in the checklist's own order from
    // "0" to "side key 4".
    std::vector<std::string> missing = checklist.Missing();
    ASSERT_EQ(missing.size(), 15u);
    EXPECT_EQ(missing.front(), "0");
    EXPECT_EQ(missing.back(), "side key 4");

    std::set<int> codes;
    for (const KeyChecklist::Key& key : KeyChecklist::Keys()) {
        codes.insert(key.code);
        // The result is not checked, since the hash key was ticked above and gives false here.
        checklist.Tick(key.code);
    }
    EXPECT_EQ(codes, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16}));
    EXPECT_TRUE(checklist.Complete());
    EXPECT_TRUE(checklist.Missing().empty());
    // Code 14 is side key 1, so a side key's number cannot be had by subtracting 12 from its code.
    EXPECT_EQ(KeyChecklist::NameOf(14), "side key 1");
}

HidDeviceSeen Device(const std::string& path, uint16_t vendor, uint16_t product,
                     const std::string& note = std::string()) {
    HidDeviceSeen device;
    device.path = path;
    // Marks the vendor and product numbers as known. The unreadable device in the next test leaves
    // this unset, and is counted among those that would not give their numbers.
    device.identified = true;
    device.vendorId = vendor;
    device.productId = product;
    device.note = note;
    return device;
}

TEST(SelfTestReport, DescribeSearchSaysWhatTheSearchSaw) {
    HidDeviceSeen unreadable;
    unreadable.path = "\\\\?\\hid#locked";
    // Devices are counted by path, not by entry: the third row has three entries but two paths, so
    // the sentence says 2. Its last entry has the right vendor and the wrong product, which is no
    // match, as both numbers must agree.
    const struct {
        const char* label;
        std::vector<HidDeviceSeen> devices;
        const char* said;
    } cases[] = {
        {"nothing", {}, "0 HID devices, none with vendor 0x04B4 and product 0x0302"},
        {"a mouse",
         {Device("/dev/hidraw0", 0x046D, 0xC077)},
         "1 HID device, none with vendor 0x04B4 and product 0x0302"},
        {"a device with two collections, the VK-71's vendor with another product",
         {Device("/dev/hidraw0", 0x046D, 0xC077), Device("/dev/hidraw0", 0x046D, 0xC077),
          Device("/dev/hidraw1", 0x04B4, 0x0303)},
         "2 HID devices, none with vendor 0x04B4 and product 0x0302"},
        {"one that gave no numbers",
         {Device("/dev/hidraw0", 0x046D, 0xC077), unreadable},
         "2 HID devices (1 of them would not give their numbers), none with vendor 0x04B4 and "
         "product 0x0302"},
        {"a VK-71 the user may not use",
         {Device("/dev/hidraw0", 0x046D, 0xC077),
          Device("/dev/hidraw1", 0x04B4, 0x0302, "no access")},
         "2 HID devices, 1 with vendor 0x04B4 and product 0x0302, which the plug-in did not "
         "open: /dev/hidraw1 (no access)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DescribeSearch(c.devices), c.said) << c.label;
    }
}

TEST(SelfTestReport, DigitSweepShowsEachDigitOnceInEveryPosition) {
    const std::vector<std::string> sweep = DigitSweep();
    ASSERT_EQ(sweep.size(), 10u);
    EXPECT_EQ(sweep.front(), "0123456789");
    // Walks the sweep by column: ten texts can give ten different characters at one position only
    // if none repeats there, so a segment fault in any position would meet every digit.
    for (size_t position = 0; position < 10; ++position) {
        std::set<char> shown;
        for (const std::string& text : sweep) {
            ASSERT_EQ(text.size(), 10u);
            shown.insert(text[position]);
        }
        EXPECT_EQ(shown.size(), 10u) << "position " << position;
    }
}

TEST(SelfTestReport, DescribeClockNamesWhatTheLcdShows) {
    std::tm wednesday{};
    // tm_mon counts from 0, so 2 is March and must be shown as 03. tm_wday counts from Sunday as
    // 0, which makes 3 Wednesday.
    wednesday.tm_mon = 2;
    wednesday.tm_mday = 6;
    wednesday.tm_hour = 9;
    wednesday.tm_min = 5;
    wednesday.tm_sec = 7;
    wednesday.tm_wday = 3;
    EXPECT_EQ(DescribeClock(wednesday),
              "03-06 on the date line, 09:05:07 and counting on the number line, the wed "
              "mark, both clock marks and, still from step 2, the registered mark");
}

TEST(SelfTestReport, VerdictNamesEveryStepOrWhatFailed) {
    const StepResult handset{"handset", true, ""};
    const StepResult ringer{"ringer", true, ""};
    const StepResult keys{"keys", true, ""};
    const StepResult noRing{"ringer", false, "answered no"};
    const StepResult twoKeys{"keys", false, "2 of 16 never came (7, side key 2)"};
    // A failing verdict lists just the failed steps with their reasons, joined by semicolons, and
    // leaves out those that passed. An empty list has no failed step, yet must be a FAIL with exit
    // code 1, so that a run that tested nothing cannot pass.
    const struct {
        const char* label;
        std::vector<StepResult> steps;
        const char* verdict;
        int exitCode;
    } cases[] = {
        {"all good",
         {handset, ringer, keys},
         "VK-71 self-test: PASS (handset, ringer and keys)",
         0},
        {"one failed", {handset, noRing, keys}, "VK-71 self-test: FAIL: ringer: answered no", 1},
        {"two failed",
         {handset, noRing, twoKeys},
         "VK-71 self-test: FAIL: ringer: answered no; keys: 2 of 16 never came (7, side key 2)",
         1},
        {"nothing ran", {}, "VK-71 self-test: FAIL: nothing was tested", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Verdict(c.steps), c.verdict) << c.label;
        EXPECT_EQ(VerdictExitCode(c.steps), c.exitCode) << c.label;
    }
}

}  // namespace
