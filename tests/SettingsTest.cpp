// The settings file beside the library that holds the code: here, the test program.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "HostThread.h"
#include "plugin/Phone.h"
#include "settings/Settings.h"

#if defined(_WIN32)
#include <direct.h>
// The Windows call takes no access mode, so the macros give the tests one spelling for both
// platforms.
#define MakeFolder(path) _mkdir(path)
#define RemoveFolder(path) _rmdir(path)
#else
#include <sys/stat.h>
#include <unistd.h>
#define MakeFolder(path) mkdir(path, 0755)
#define RemoveFolder(path) rmdir(path)
#endif

namespace {

std::string ReadAll(const std::string& path) {
    // Binary mode keeps the line ends as they are on disk, so the tests can compare the file byte
    // for byte.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::string& path, const std::string& text) {
    // The stream is closed when the function returns, so the text is in the file before the test
    // goes on.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool Exists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) {
        std::fclose(file);
        return true;
    }
    return false;
}

#if defined(_WIN32)
const std::string kLineEnd = "\r\n";
#else
const std::string kLineEnd = "\n";
#endif

// The tests here share the one real settings path, so each starts and ends without a file there.
// For the same reason they must not run at the same time in several processes of this program.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = SettingsPath();
        ASSERT_FALSE(path.empty());
        std::remove(path.c_str());
    }
    void TearDown() override { std::remove(path.c_str()); }
    std::string path;
};

// The extension runs from the last dot of the last component. A dot in a folder name, as in
// soft.d, does not count, and a name without a dot gives an empty result. A trailing dot counts as
// an empty extension, so "handset." becomes "handset.cfg".
TEST(ChangeFileExt, ReplacesOnlyTheLastExtensionOfTheLastComponent) {
    const struct {
        const char* path;
        const char* result;
    } cases[] = {
        {"C:\\soft\\plugins\\handset.dll", "C:\\soft\\plugins\\handset.cfg"},
        {"C:\\soft\\plugins\\handset.old.dll", "C:\\soft\\plugins\\handset.old.cfg"},
        {"C:\\soft\\plugins\\handset", ""},
        {"C:\\soft.d\\plugins\\handset", ""},
        {"handset.dll", "handset.cfg"},
        {"C:\\soft\\plugins\\handset.", "C:\\soft\\plugins\\handset.cfg"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChangeFileExt(c.path, ".cfg", '\\'), c.result) << c.path;
        std::string slashed = c.path;
        std::string expected = c.result;
        // Runs the same case with slashes: the path and the expected result are both converted, so
        // one table covers both separators.
        for (std::string* text : {&slashed, &expected}) {
            for (char& ch : *text) {
                ch = ch == '\\' ? '/' : ch;
            }
        }
        EXPECT_EQ(ChangeFileExt(slashed, ".cfg", '/'), expected) << slashed;
    }
    // With the backslash as separator the slashes are plain characters. The last dot is then the
    // one in soft.d, and everything from it on is replaced.
    EXPECT_EQ(ChangeFileExt("/soft.d/plugins/handset", ".cfg", '\\'), "/soft.cfg")
        << "only the platform's separator divides components";
}

// 1 is the default for content that gives no usable ring, so most broken inputs carry a 0 to tell
// the two apart: the object without its closing brace yields 1, not its 0. Numbers are cut toward
// zero, 2.7 to 2 and -0.5 to 0, and 2147483648, one above INT_MAX, falls back to the default.
TEST(ParseRing, FileContents) {
    // Thousands of open brackets go past the parser's nesting limit, both as the whole document
    // and as the value of ring.
    const std::string deep(5000, '[');
    const struct {
        const char* label;
        std::string content;
        int ring;
    } cases[] = {
        {"empty", "", 1},
        {"white space and comments only", "  // nothing\n/* here */\n", 1},
        {"empty object", "{}", 1},
        {"capital R", "{\"Ring\": 0}", 1},
        {"other member", "{\"ring\": 0, \"other\": 5}", 0},
        {"line comment first", "// settings\n{\"ring\": 0}", 0},
        {"block comment inside", "{/* the ringer */ \"ring\": 0}", 0},
        {"text after the object", "{\"ring\": 0} trailing words", 0},
        {"closing brace missing", "{\"ring\": 0", 1},
        {"ring twice", "{\"ring\": 0, \"ring\": 2}", 2},
        {"CR LF lines", "{\r\n   \"ring\" : 0\r\n}\r\n", 0},
        {"true", "{\"ring\": true}", 1},
        {"false", "{\"ring\": false}", 0},
        {"null", "{\"ring\": null}", 0},
        {"fraction", "{\"ring\": 2.7}", 2},
        {"negative fraction", "{\"ring\": -0.5}", 0},
        {"exponent", "{\"ring\": 1e3}", 1000},
        {"smallest", "{\"ring\": -2147483648}", INT_MIN},
        {"largest", "{\"ring\": 2147483647}", INT_MAX},
        {"document null", "null", 1},
        {"missing colon", "{\"ring\" 0}", 1},
        {"bad escape", "{\"ri\\qng\": 0}", 1},
        {"unquoted name", "{ring: 0}", 1},
        // Contents on which jsoncpp throws: the default, and nothing escapes.
        {"array root", "[1, 2]", 1},
        {"number root", "5", 1},
        {"string root", "\"ring\"", 1},
        {"true root", "true", 1},
        {"ring a string", "{\"ring\": \"0\"}", 1},
        {"ring an array", "{\"ring\": [0]}", 1},
        {"ring an object", "{\"ring\": {\"x\": 0}}", 1},
        {"ring above the range", "{\"ring\": 2147483648}", 1},
        {"ring below the range", "{\"ring\": -2147483649}", 1},
        {"ring far out", "{\"ring\": 1e300}", 1},
        {"nested too deep", deep, 1},
        {"ring nested too deep", "{\"ring\": " + deep + "}", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseRing(c.content), c.ring) << c.label;
    }
}

TEST_F(SettingsTest, RoundTripsWithTheWrittenLayout) {
    PhoneSettings settings{1};
    EXPECT_EQ(SavePhoneSettings(&settings), 0);
    EXPECT_EQ(ReadAll(path), "{" + kLineEnd + "   \"ring\" : 1" + kLineEnd + "}" + kLineEnd);
    // With one-character line ends the lines hold 1, 13 and 1 characters plus 3 line ends, 18 in
    // all; CR LF adds 3 more, which makes 21.
    EXPECT_EQ(ReadAll(path).size(), kLineEnd.size() == 1 ? 18u : 21u);
    for (int32_t value : {0, 1, -1, INT32_MIN, INT32_MAX}) {
        settings.ring = value;
        EXPECT_EQ(SavePhoneSettings(&settings), 0);
        // A value outside the list, so a load that left the record untouched would fail the
        // comparison.
        settings.ring = 77;
        EXPECT_EQ(GetPhoneSettings(&settings), 0);
        EXPECT_EQ(settings.ring, value);
    }
}

TEST_F(SettingsTest, NoFileYet) {
    // Starts at 0 so that the 1 expected below can only come from the default being filled in.
    PhoneSettings settings{0};
    PhoneCapabilities* capabilities = nullptr;
    GetPhoneCapabilities(&capabilities);
    EXPECT_EQ(GetPhoneSettings(&settings), 0);
    EXPECT_EQ(settings.ring, 1);
    EXPECT_EQ(capabilities->settingsQueried, 1);
    EXPECT_FALSE(Exists(path)) << "reading creates nothing";
    settings.ring = 0;
    EXPECT_EQ(SavePhoneSettings(&settings), 0);
    EXPECT_TRUE(Exists(path));
}

TEST_F(SettingsTest, SaveKeepsOnlyTheRingMember) {
    WriteAll(path, "// old\n{\"other\": 5, \"ring\": 3 /* x */}\n");
    PhoneSettings settings{0};
    EXPECT_EQ(GetPhoneSettings(&settings), 0);
    EXPECT_EQ(settings.ring, 3);
    EXPECT_EQ(SavePhoneSettings(&settings), 0);
    // A save writes the file anew from the record, so the comments and the other member are gone
    // while ring keeps the value that was read.
    EXPECT_EQ(ReadAll(path), "{" + kLineEnd + "   \"ring\" : 3" + kLineEnd + "}" + kLineEnd);
}

TEST_F(SettingsTest, FailedSaveKeepsTheOldFileAndLeavesNothingBehind) {
    // A folder at the settings path cannot be replaced by a file, so the save has to fail and
    // clean up after itself.
    ASSERT_EQ(MakeFolder(path.c_str()), 0) << "the settings path is a folder";
    PhoneSettings settings{5};
    EXPECT_EQ(SavePhoneSettings(&settings), -1);
    EXPECT_FALSE(Exists(TemporarySettingsPath(path))) << "the temporary file is removed";
    EXPECT_EQ(RemoveFolder(path.c_str()), 0) << "the folder is still there, and empty";

    // The new content cannot even be written: the old file stays as it was.
    const std::string old = "// mine\n{\"ring\": 4}";
    WriteAll(path, old);
    const std::string temporary = TemporarySettingsPath(path);
    // Here the folder stands at the temporary path instead, so the save fails before it reaches
    // the settings file.
    ASSERT_EQ(MakeFolder(temporary.c_str()), 0);
    EXPECT_EQ(SavePhoneSettings(&settings), -1);
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(RemoveFolder(temporary.c_str()), 0);

    // With the obstacle gone the same record saves normally: the earlier failures leave nothing
    // that blocks a later save.
    EXPECT_EQ(SavePhoneSettings(&settings), 0);
    EXPECT_EQ(ParseRing(ReadAll(path)), 5);
    EXPECT_FALSE(Exists(temporary));
}

TEST_F(SettingsTest, NullRecordIsSurvived) {
    WriteAll(path, "{\"ring\": 4}");
    // A null record is no error when loading but is one when saving, and the failed save leaves
    // the file as it was.
    EXPECT_EQ(GetPhoneSettings(nullptr), 0);
    EXPECT_EQ(SavePhoneSettings(nullptr), -1);
    EXPECT_EQ(ReadAll(path), "{\"ring\": 4}");
    PhoneCapabilities* capabilities = nullptr;
    GetPhoneCapabilities(&capabilities);
    EXPECT_EQ(capabilities->settingsQueried, 1);
}

TEST_F(SettingsTest, HostThreadsLoadAndSaveAtOnce) {
    PhoneSettings first{10};
    // Saved before the threads start, so that no reader can meet a missing file and get the
    // default of 1.
    ASSERT_EQ(SavePhoneSettings(&first), 0);
    std::atomic<int> unexpected{0};
    std::atomic<int> failedSaves{0};
    std::vector<HostThread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // Threads 0 and 1 save 10 and 20 over and over, while threads 2 and 3 load.
                PhoneSettings settings{t % 2 == 0 ? 10 : 20};
                if (t < 2) {
                    failedSaves += SavePhoneSettings(&settings) != 0;
                } else {
                    GetPhoneSettings(&settings);
                    // A reader sees one whole file or the other, never a cut one nor
                    // the default.
                    unexpected += settings.ring != 10 && settings.ring != 20;
                }
            }
        });
    }
    // Destroying each HostThread joins it, so the counters are final when they are checked below.
    threads.clear();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(failedSaves.load(), 0);
    PhoneSettings last{0};
    GetPhoneSettings(&last);
    // Which writer comes last is left to the scheduler, so either value is right.
    EXPECT_TRUE(last.ring == 10 || last.ring == 20) << "one of the saved values";
}

}  // namespace
