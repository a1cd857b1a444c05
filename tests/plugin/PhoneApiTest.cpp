// The entry points as the host sees them, linked into the test program.
#include <gtest/gtest.h>

#include <cstring>

#include "Fixture.h"

namespace {

struct Call {
    void* cookie;
    std::string text;
};
// Global because LogA is a plain function pointer and can carry no state of its own; the cookie
// tells which set a call came through.
std::vector<Call> logCalls;

int PHONE_API LogA(void* cookie, const char* text) {
    logCalls.push_back({cookie, text});
    return 0;
}

class PhoneApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        logCalls.clear();
        StoreHostCallbacks(HostCallbacks{});
    }
    void TearDown() override { StoreHostCallbacks(HostCallbacks{}); }
};

// Only the two addresses matter, as marks for the two callback sets; the tests never read the
// values.
int cookieA = 1;
int cookieB = 2;

TEST_F(PhoneApiTest, SetCallbacksGreetsThroughTheNewSet) {
    SetCallbacks(&cookieA, LogA, IgnoreConnect, IgnoreKey);
    SetCallbacks(&cookieB, LogA, IgnoreConnect, IgnoreKey);
    ASSERT_EQ(logCalls.size(), 2u);
    EXPECT_EQ(logCalls[0].cookie, &cookieA);
    EXPECT_EQ(logCalls[0].text, "Phone DLL for VK71 loaded\n");
    EXPECT_EQ(logCalls[1].cookie, &cookieB);
    HostLog("later\n");
    ASSERT_EQ(logCalls.size(), 3u);
    EXPECT_EQ(logCalls[2].cookie, &cookieB) << "later lines go to the new set";
}

TEST_F(PhoneApiTest, SetWithAnyNullArgumentIsRefused) {
    // A complete set goes in first and its greeting is cleared, so each refusal below is tried
    // against a set that is already in force.
    SetCallbacks(&cookieA, LogA, IgnoreConnect, IgnoreKey);
    logCalls.clear();
    const struct {
        const char* label;
        void* cookie;
        LogCallback log;
        ConnectCallback connect;
        KeyCallback key;
    } cases[] = {
        {"null cookie", nullptr, LogA, IgnoreConnect, IgnoreKey},
        {"null lpLog", &cookieB, nullptr, IgnoreConnect, IgnoreKey},
        {"null lpConnect", &cookieB, LogA, nullptr, IgnoreKey},
        {"null lpKey", &cookieB, LogA, IgnoreConnect, nullptr},
    };
    for (const auto& c : cases) {
        SetCallbacks(c.cookie, c.log, c.connect, c.key);
        EXPECT_TRUE(logCalls.empty()) << c.label << ": no greeting";
        // A missing greeting alone would not show which set is stored. This line must arrive with
        // cookieA, which proves that the refused call replaced nothing, not even the cookie.
        HostLog("line\n");
        ASSERT_EQ(logCalls.size(), 1u) << c.label;
        EXPECT_EQ(logCalls[0].cookie, &cookieA) << c.label << ": the old set stays";
        logCalls.clear();
    }
}

TEST_F(PhoneApiTest, RecordsForTheHost) {
    PhoneCapabilities* first = nullptr;
    PhoneCapabilities* second = nullptr;
    GetPhoneCapabilities(&first);
    GetPhoneCapabilities(&second);
    ASSERT_NE(first, nullptr);
    // Both calls give the same address, so the host gets one lasting record and not a copy per
    // call.
    EXPECT_EQ(first, second);
    GetPhoneCapabilities(nullptr);
    EXPECT_EQ(first->reserved, 0u);

    // The 7s are markers: the call turns {7, 7, 7} into {1, 0, 7}, so a write past the second word
    // would show.
    uint32_t words[3] = {7, 7, 7};
    GetPhoneInterfaceDescription(reinterpret_cast<PhoneInterfaceDescription*>(words));
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 7u) << "nothing beyond the two words";
    GetPhoneInterfaceDescription(nullptr);
}

using Lines = std::vector<std::string>;

class PhoneStateCalls : public PluginScenario {
  protected:
    // The state left by earlier tests of this program is replaced, and what a worker
    // would draw of it on opening is taken away.
    void SetUp() override {
        SetRegistrationState(0);
        SetCallState(0, "");
        Ring(0);
        ConnectAndOpen();
        ASSERT_TRUE(RunTicks(1));
        // The tick comes first, so that the reports and log lines of opening exist by the time
        // they are drained; the tests then compare whole lists.
        TakeReports();
        host.Take();
    }
};

TEST_F(PhoneStateCalls, ReachTheHandsetOnlyThroughTheWorker) {
    EXPECT_EQ(SetRegistrationState(1), 0);
    EXPECT_EQ(SetCallState(1, nullptr), 0);
    EXPECT_EQ(Ring(1), 0);
    EXPECT_EQ(Ring(1), 0);
    EXPECT_TRUE(TakeReports().empty()) << "the calls only change the state";
    ASSERT_TRUE(RunTicks(1));
    EXPECT_EQ(TakeReports(),
              (Lines{"display date='     ' digits='          ' lit=registered,number", "ring on"}))
        << "a null number is a dark number line, not the clock; one report for two Ring(1)";

    // The ten characters kept are "+441234567", and the plus sign comes out as a blank, which
    // gives ' 441234567'.
    SetCallState(1, "+441234567890123");
    Ring(0);
    Ring(1);
    Ring(0);
    ASSERT_TRUE(RunTicks(1));
    EXPECT_EQ(TakeReports(),
              (Lines{"display date='     ' digits=' 441234567' lit=registered,number", "ring off"}))
        << "the first ten characters; the last of the ring calls";
}

// SetUp already left the ring off, so on and off again ends where it began, yet a report is still
// due. A call to Ring marks the state as changed, and the tick sends just the latest value.
TEST_F(PhoneStateCalls, RingOnAndOffBeforeATickIsOneReportOff) {
    Ring(1);
    Ring(0);
    ASSERT_TRUE(RunTicks(1));
    EXPECT_EQ(TakeReports(), (Lines{"ring off"}));
    EXPECT_EQ(host.Take(), (Lines{"log UpdateRing, ringState = 0"}));
}

TEST_F(PhoneApiTest, DisconnectWithoutConnectReturnsAtOnce) {
    EXPECT_EQ(Disconnect(), 0);
    // The second call shows that the first left nothing behind that a repeat would wait for.
    EXPECT_EQ(Disconnect(), 0);
}

#if !defined(_WIN32)
// Outside Windows both calls still return 0, so the host sees no error.
TEST_F(PhoneApiTest, MessageBoxesCannotBeShownHere) {
    EXPECT_EQ(ShowSettings(nullptr), 0);
    EXPECT_EQ(SomeFunction("hello"), 0);
}
#endif

}  // namespace
