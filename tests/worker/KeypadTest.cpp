// Key and hook changes, from the handset's input reports to the host's events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Fixture.h"
#include "worker/Keypad.h"

namespace {

using Events = std::vector<std::string>;

struct Input {
    uint8_t key;
    uint8_t hook;
};

class KeypadTest : public WorkerScenario {
  protected:
    // Opens the handset, sends the reports one per tick (the first is the reference)
    // and returns what the host heard after the opening.
    Events Play(const std::vector<Input>& inputs) {
        CreateTicker();
        RunTicks(1);
        host.Take();
        for (const Input& input : inputs) {
            bus.SendInput(input.key, input.hook);
            RunTicks(1);
        }
        return host.Take();
    }
};

// A sequence of input reports and what the host hears for it.
struct KeySequence {
    const char* label;
    std::vector<Input> inputs;
    Events events;
};

void PrintTo(const KeySequence& sequence, std::ostream* out) {
    *out << sequence.label;
}

const KeySequence kSequences[] = {
    {"press and release",
     {{0, 0}, {0x02, 0}, {0, 0}},
     {"log Update buttons 00 -> 02", "key 3 1", "log Update buttons 02 -> 00", "key 3 0"}},
    {"one key to another with no release between",
     {{0, 0}, {0x04, 0}, {0x03, 0}},
     {"log Update buttons 00 -> 04", "key 1 1", "log Update buttons 04 -> 03", "key 2 1"}},
    {"unmapped 0x05 down and up",
     {{0, 0}, {0x05, 0}, {0, 0}},
     {"log Update buttons 00 -> 05", "log Unhandled raw key code 0x05",
      "log Update buttons 05 -> 00", "log Unhandled raw key code 0x05"}},
    {"unmapped 0x17",
     {{0, 0}, {0x17, 0}},
     {"log Update buttons 00 -> 17", "log Unhandled raw key code 0x17"}},
    {"key held when the handset opens",
     {{0x02, 0}, {0x02, 0}, {0, 0}},
     {"log Update buttons 02 -> 00", "key 3 0"}},
    {"hook lifted, changed, replaced",
     {{0, 0}, {0, 0x01}, {0, 0x02}, {0, 0}},
     {"log Update hook 01", "key 12 0", "log Update hook 02", "key 12 0", "log Update hook 00",
      "key 12 1"}},
    {"hook lifted when the handset opens", {{0, 0x01}, {0, 0x01}}, {}},
    {"both bytes in one report: key first",
     {{0, 0}, {0x02, 0x01}},
     {"log Update buttons 00 -> 02", "key 3 1", "log Update hook 01", "key 12 0"}},
    {"repeated reports say nothing", {{0, 0}, {0, 0}, {0, 0}}, {}},
};

// Each sequence on a fresh worker, handset and host.
class KeySequenceTest : public KeypadTest, public ::testing::WithParamInterface<KeySequence> {};

TEST_P(KeySequenceTest, ToHostEvents) {
    EXPECT_EQ(Play(GetParam().inputs), GetParam().events);
}

// A label as a test name: its letters and digits, a '_' for each run of others.
std::string LabelName(const char* label) {
    std::string name;
    for (const char* c = label; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0) {
            name += *c;
        } else if (name.empty() || name.back() != '_') {
            name += '_';
        }
    }
    return name;
}

std::string TestName(const ::testing::TestParamInfo<KeySequence>& info) {
    return LabelName(info.param.label);
}

INSTANTIATE_TEST_SUITE_P(Keypad, KeySequenceTest, ::testing::ValuesIn(kSequences), TestName);

TEST_F(KeypadTest, EveryRawCode) {
    // The test's own table, apart from keyMap on purpose, so that it checks the product.
    // Host key codes by raw code 0x00 to 0x18; -1 where the handset's key has none.
    const int expected[] = {-1, 14, 3, 2, 1,  -1, -1, 13, 6, 5,  4,  -1, -1,
                            15, 9,  8, 7, -1, -1, 16, 11, 0, 10, -1, -1};
    for (int raw = 0; raw < static_cast<int>(sizeof(expected) / sizeof(expected[0])); ++raw) {
        const std::optional<handset::HostKeyCode> key = HostKeyOf(static_cast<uint8_t>(raw));
        EXPECT_EQ(key ? static_cast<int>(*key) : -1, expected[raw]) << raw;
        if (key) {
            EXPECT_EQ(RawCodeOf(*key), raw) << "the host presses the same key";
        }
    }
    EXPECT_FALSE(HostKeyOf(0xFF).has_value());
    EXPECT_EQ(RawCodeOf(handset::HostKeyCode::Hook), 0) << "the hook is no key";
}

TEST_F(KeypadTest, KeyEventsWithoutKeyCallbackStillLog) {
    CreateTicker();
    RunTicks(1);
    bus.SendInput(0, 0);
    RunTicks(1);
    StoreHostCallbacks(HostCallbacks{&host, &RecordingHost::OnLog, IgnoreConnect, nullptr});
    host.Take();
    bus.SendInput(0x02, 0);
    RunTicks(1);
    EXPECT_EQ(host.Take(), (Events{"log Update buttons 00 -> 02"}));
}

TEST_F(KeypadTest, KeyEventsCarryTheCookieOfTheSetInForce) {
    CreateTicker();
    RunTicks(1);
    bus.SendInput(0, 0);
    RunTicks(1);
    host.Take();
    RecordingHost second;  // a new set of callbacks, with a new cookie
    bus.SendInput(0x02, 0);
    RunTicks(1);
    EXPECT_EQ(second.Take(), (Events{"log Update buttons 00 -> 02", "key 3 1"}));
    EXPECT_TRUE(host.Take().empty()) << "nothing with the old cookie";
    host.Attach();
}

// How the handset is closed and opened again between two runs of reports.
enum class Closing {
    Unplugged,   // pulled out and plugged in again: the read fails
    FailedRead,  // a read fails, the handset stays plugged in
    HeldWrites,  // it stops taking output reports: the write is given up
    NewWorker,   // Disconnect and Connect: a new worker opens it
};

// Reports before and after the handset is closed and opened again, and what the host
// hears from the reopening on.
struct Reopening {
    const char* label;
    Closing closing;
    std::vector<Input> before;  // one per tick from the first opening; the first is its reference
    std::vector<Input> whileClosed;  // sent while the handset is closed, plugged in
    std::vector<Input> after;        // one per tick from the reopening
    Events events;
};

void PrintTo(const Reopening& reopening, std::ostream* out) {
    *out << reopening.label;
}

const Reopening kReopenings[] = {
    {"hook lifted while unplugged",
     Closing::Unplugged,
     {{0, 0}},
     {},
     {{0, 0x01}},
     {"log Update hook 01", "key 12 0"}},
    {"hook replaced while unplugged",
     Closing::Unplugged,
     {{0, 0}, {0, 0x01}},
     {},
     {{0, 0}, {0, 0}},
     {"log Update hook 00", "key 12 1"}},
    {"hook where it was: nothing to tell",
     Closing::Unplugged,
     {{0, 0}, {0, 0x01}},
     {},
     {{0, 0x01}},
     {}},
    {"another byte of a lifted hook is no change; what follows is judged against it",
     Closing::FailedRead,
     {{0, 0}, {0, 0x01}},
     {},
     {{0, 0x02}, {0, 0x02}, {0, 0}},
     {"log Update hook 00", "key 12 1"}},
    {"lifted at the first opening, replaced while it held its writes",
     Closing::HeldWrites,
     {{0, 0x01}},
     {},
     {{0, 0}},
     {"log Update hook 00", "key 12 1"}},
    {"no report before the closing: the first after it is the reference",
     Closing::FailedRead,
     {},
     {},
     {{0, 0x01}, {0, 0x01}},
     {}},
    {"a new worker takes a new reference",
     Closing::NewWorker,
     {{0, 0}},
     {},
     {{0, 0x01}, {0, 0x01}},
     {}},
    {"a key pressed while closed never reaches the host",
     Closing::HeldWrites,
     {{0, 0}},
     {{0x02, 0}, {0, 0}},
     {{0, 0}, {0x04, 0}},
     {"log Update buttons 00 -> 04", "key 1 1"}},
    {"a key let go while unplugged is released before the hook is told; the key held now is not",
     Closing::Unplugged,
     {{0, 0}, {0x02, 0}},
     {},
     {{0x04, 0x01}, {0, 0x01}},
     {"log Update buttons 02 -> 00", "key 3 0", "log Update hook 01", "key 12 0",
      "log Update buttons 04 -> 00", "key 1 0"}},
    {"5 held while it held its writes, then 7",
     Closing::HeldWrites,
     {{0, 0}, {0x09, 0}},
     {},
     {{0, 0}, {0x10, 0}},
     {"log Update buttons 09 -> 00", "key 5 0", "log Update buttons 00 -> 10", "key 7 1"}},
    {"a key still held after the reopening is released once, when it goes up",
     Closing::FailedRead,
     {{0, 0}, {0x02, 0}},
     {},
     {{0x02, 0}, {0, 0}},
     {"log Update buttons 02 -> 00", "key 3 0"}},
    {"a key already released before the closing is not released again",
     Closing::Unplugged,
     {{0, 0}, {0x02, 0}, {0, 0}},
     {},
     {{0, 0}},
     {}},
    {"a key without a host key was never told, so nothing is released",
     Closing::Unplugged,
     {{0, 0}, {0x05, 0}},
     {},
     {{0, 0}},
     {}},
    {"a key held when the handset first opened was never told",
     Closing::Unplugged,
     {{0x02, 0}},
     {},
     {{0, 0}},
     {}},
};

class ReopeningTest : public KeypadTest, public ::testing::WithParamInterface<Reopening> {
  protected:
    void Close(Closing closing) {
        switch (closing) {
            case Closing::Unplugged:
                bus.Unplug();
                RunTicks(1);
                bus.Plug();
                break;
            case Closing::FailedRead:
                bus.FailOnce(VirtualHidBus::Operation::Read);
                RunTicks(1);
                break;
            case Closing::HeldWrites:
                bus.HoldWrites();
                SetCall(1, "1");
                RunTicks(1);
                bus.ReleaseWrites();
                break;
            case Closing::NewWorker:
                worker->Shutdown();
                CreateTicker();
                break;
        }
    }

    // Ticks until the handset is open again; true when it is, within two open attempts.
    bool RunUntilReopened() {
        for (int i = 0; i < 200; ++i) {
            RunTicks(1);
            const Events events = host.Take();
            if (std::find(events.begin(), events.end(), "log VK-71 connected") != events.end()) {
                return true;
            }
        }
        return false;
    }
};

TEST_P(ReopeningTest, KeyAndHookAreComparedWithWhatTheHostKnows) {
    const Reopening& r = GetParam();
    CreateTicker();
    RunTicks(1);
    for (const Input& input : r.before) {
        bus.SendInput(input.key, input.hook);
        RunTicks(1);
    }
    host.Take();
    Close(r.closing);
    for (const Input& input : r.whileClosed) {
        bus.SendInput(input.key, input.hook);
    }
    ASSERT_TRUE(RunUntilReopened());
    for (const Input& input : r.after) {
        bus.SendInput(input.key, input.hook);
        RunTicks(1);
    }
    EXPECT_EQ(host.Take(), r.events);
}

INSTANTIATE_TEST_SUITE_P(Keypad, ReopeningTest, ::testing::ValuesIn(kReopenings),
                         [](const ::testing::TestParamInfo<Reopening>& info) {
                             return LabelName(info.param.label);
                         });

}  // namespace
