/*
 * Sends lines through the single CLog instance to a recording host and checks the exact text that
 * arrives. RawLines shows each line with its newline, while Events shows it as "log kept" without
 * one. The host callbacks are shared by the whole program, so each test ends by clearing them.
 */
#include <gtest/gtest.h>

#include <string>

#include "Fixture.h"
#include "core/Log.h"

namespace {

class LogTest : public ::testing::Test {
  protected:
    // Runs before host is destroyed, so no callback is left set when the recorder goes.
    void TearDown() override { StoreHostCallbacks(HostCallbacks{}); }
    RecordingHost host;
};

TEST_F(LogTest, KeepsAtMost1021CharactersAndAddsOneNewline) {
    const struct {
        const char* label;
        std::string text;
        std::string expected;
    } cases[] = {
        {"exactly 1021", std::string(1021, 'a'), std::string(1021, 'a') + "\n"},
        {"1022 is cut", std::string(1021, 'b') + "c", std::string(1021, 'b') + "\n"},
        {"far over", std::string(5000, 'd'), std::string(1021, 'd') + "\n"},
        {"empty", "", "\n"},
        {"own newlines stay whole", "one\ntwo\n", "one\ntwo\n\n"},
    };
    for (const auto& c : cases) {
        CLog::Instance().Print("%s", c.text.c_str());
        const std::vector<std::string> lines = host.RawLines();
        ASSERT_FALSE(lines.empty()) << c.label;
        EXPECT_EQ(lines.back(), c.expected) << c.label;
    }
    // Five cases make five calls: text over the limit is cut, not continued in a second call.
    EXPECT_EQ(host.RawLines().size(), 5u) << "one host call per line";
}

TEST_F(LogTest, EmptyFormatGivesNewlineAlone) {
    CLog::Instance().Print("%s", "");
    CLog::Instance().Print("Update buttons %02X -> %02X", 0, 0x1F);
    EXPECT_EQ(host.RawLines(), (std::vector<std::string>{"\n", "Update buttons 00 -> 1F\n"}));
}

TEST_F(LogTest, LineWithoutLogCallbackIsDroppedForGood) {
    StoreHostCallbacks(HostCallbacks{});
    CLog::Instance().Print("lost");
    host.Attach();
    CLog::Instance().Print("kept");
    EXPECT_EQ(host.Events(), (std::vector<std::string>{"log kept"}));
}

TEST_F(LogTest, OneInstanceForEveryCaller) {
    EXPECT_EQ(&CLog::Instance(), &CLog::Instance());
}

}  // namespace
