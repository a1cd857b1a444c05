// The settings file beside the library that holds the code: here, the test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostThread.h"
#include "plugin/Phone.h"
#include "settings/Settings.h"

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
#define MakeFolder(path) _mkdir(path)
#define RemoveFolder(path) _rmdir(path)
#else
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#define MakeFolder(path) mkdir(path, 0755)
#define RemoveFolder(path) rmdir(path)
#endif

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::string& path, const std::string& text) {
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

std::string Layout(int ring) {
    return "{" + kLineEnd + "   \"ring\" : " + std::to_string(ring) + kLineEnd + "}" + kLineEnd;
}

// This program's own file, which the settings file lies beside.
std::string ProgramPath() {
#if defined(_WIN32)
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
#else
    std::vector<char> path(4097);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    return length > 0 ? std::string(path.data(), static_cast<size_t>(length)) : std::string();
#endif
}

// The files in the settings file's folder whose names begin as the settings file's does:
// the program, the settings file, and whatever a save left beside them.
std::vector<std::string> FilesNamedLike(const std::string& settingsPath) {
#if defined(_WIN32)
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    const size_t slash = settingsPath.rfind(separator);
    const std::string folder = settingsPath.substr(0, slash);
    const std::string name = settingsPath.substr(slash + 1);
    const std::string stem = name.substr(0, name.rfind('.'));
    std::vector<std::string> names;
#if defined(_WIN32)
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            names.emplace_back(found.cFileName);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
#else
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
#endif
    names.erase(
        std::remove_if(names.begin(), names.end(),
                       [&](const std::string& n) { return n.compare(0, stem.size(), stem) != 0; }),
        names.end());
    std::sort(names.begin(), names.end());
    return names;
}

// What a settings folder should hold: the program and, when wanted, the settings file.
std::vector<std::string> ProgramAndSettings(const std::string& settingsPath, bool settingsFile) {
    const std::string program = ProgramPath();
    std::vector<std::string> names = {program.substr(program.find_last_of("/\\") + 1)};
    if (settingsFile) {
        names.push_back(settingsPath.substr(settingsPath.find_last_of("/\\") + 1));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Another process on the same settings file ---------------------------------
//
// A copy of this program, started with kRaceVariable set to "MINE OTHER ROUNDS", saves
// MINE, then saves MINE and loads ROUNDS times, as a second instance of a host would.
// It exits before any test runs: bit 0 of its exit code says a save failed, bit 1 that a
// load gave neither MINE nor OTHER.

const char kRaceVariable[] = "VK71_SETTINGS_RACE";

class OtherProcess : public ::testing::Environment {
  public:
    void SetUp() override {
        const char* request = std::getenv(kRaceVariable);
        if (request == nullptr) {
            return;
        }
        int mine = 0;
        int other = 0;
        int rounds = 0;
        std::istringstream(request) >> mine >> other >> rounds;
        int failedSaves = 0;
        int wrongLoads = 0;
        PhoneSettings settings{mine};
        failedSaves += SavePhoneSettings(&settings) != 0;
        for (int i = 0; i < rounds; ++i) {
            settings.ring = mine;
            failedSaves += SavePhoneSettings(&settings) != 0;
            GetPhoneSettings(&settings);
            wrongLoads += settings.ring != mine && settings.ring != other;
        }
        std::fprintf(stderr, "other process: %d of %d saves failed, %d of %d loads wrong\n",
                     failedSaves, rounds + 1, wrongLoads, rounds);
        std::fflush(stderr);
        std::_Exit((failedSaves > 0 ? 1 : 0) | (wrongLoads > 0 ? 2 : 0));
    }
};

const ::testing::Environment* const otherProcess =
    ::testing::AddGlobalTestEnvironment(new OtherProcess);

#if defined(_WIN32)
using Process = HANDLE;
const Process kNoProcess = nullptr;

Process StartOtherProcess(const std::string& request) {
    const std::string program = ProgramPath();
    std::string commandLine = "\"" + program + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    SetEnvironmentVariableA(kRaceVariable, request.c_str());
    const BOOL ok = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                   nullptr, nullptr, &startup, &started);
    SetEnvironmentVariableA(kRaceVariable, nullptr);
    if (!ok) {
        return kNoProcess;
    }
    CloseHandle(started.hThread);
    return started.hProcess;
}

// The exit code; -1 when the process had not ended within ms, and was ended then.
int WaitForExit(Process process, unsigned ms) {
    int code = -1;
    if (WaitForSingleObject(process, ms) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        GetExitCodeProcess(process, &exitCode);
        code = static_cast<int>(exitCode);
    } else {
        TerminateProcess(process, 99);
        WaitForSingleObject(process, INFINITE);
    }
    CloseHandle(process);
    return code;
}
#else
using Process = pid_t;
const Process kNoProcess = 0;

Process StartOtherProcess(const std::string& request) {
    // The settings path comes from the name the program was started by: the same file.
    const std::string program = ProgramPath();
    std::vector<char*> args = {const_cast<char*>(program.c_str()), nullptr};
    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v) {
        variables.emplace_back(*v);
    }
    variables.push_back(std::string(kRaceVariable) + "=" + request);
    std::vector<char*> environment;
    environment.reserve(variables.size() + 1);
    for (std::string& v : variables) {
        environment.push_back(v.data());
    }
    environment.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environment.data()) !=
        0) {
        return kNoProcess;
    }
    return pid;
}

int WaitForExit(Process process, unsigned ms) {
    int status = 0;
    for (unsigned waited = 0; waited < ms; waited += 10) {
        if (waitpid(process, &status, WNOHANG) == process) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(process, SIGKILL);
    waitpid(process, &status, 0);
    return -1;
}
#endif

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
        for (std::string* text : {&slashed, &expected}) {
            for (char& ch : *text) {
                ch = ch == '\\' ? '/' : ch;
            }
        }
        EXPECT_EQ(ChangeFileExt(slashed, ".cfg", '/'), expected) << slashed;
    }
    EXPECT_EQ(ChangeFileExt("/soft.d/plugins/handset", ".cfg", '\\'), "/soft.cfg")
        << "only the platform's separator divides components";
}

TEST(ParseRing, FileContents) {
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
    EXPECT_EQ(ReadAll(path).size(), kLineEnd.size() == 1 ? 18u : 21u);
    for (int32_t value : {0, 1, -1, INT32_MIN, INT32_MAX}) {
        settings.ring = value;
        EXPECT_EQ(SavePhoneSettings(&settings), 0);
        settings.ring = 77;
        EXPECT_EQ(GetPhoneSettings(&settings), 0);
        EXPECT_EQ(settings.ring, value);
    }
}

TEST_F(SettingsTest, NoFileYet) {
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
    EXPECT_EQ(ReadAll(path), "{" + kLineEnd + "   \"ring\" : 3" + kLineEnd + "}" + kLineEnd);
}

TEST(TemporarySettingsPath, OneNamePerTagBesideTheFileAndNoLonger) {
#if defined(_WIN32)
    const std::string folder = "C:\\soft\\plugins\\";
#else
    const std::string folder = "/soft/plugins/";
#endif
    const std::string path = folder + "PhoneVK71.cfg";
    std::set<std::string> names;
    int misplaced = 0;
    for (unsigned tag = 0; tag < 46656; ++tag) {
        const std::string name = TemporarySettingsPath(path, tag);
        names.insert(name);
        misplaced += name.size() != path.size() || name == path ||
                     name.compare(0, folder.size() + 9, folder + "PhoneVK71") != 0 ||
                     name.find_first_of("/\\", folder.size()) != std::string::npos;
    }
    EXPECT_EQ(names.size(), 46656u) << "every tag its own name";
    EXPECT_EQ(misplaced, 0) << "names not beside the file, or of another length";
    EXPECT_EQ(TemporarySettingsPath(path, 46656), TemporarySettingsPath(path, 0));
    EXPECT_EQ(TemporarySettingsPath(path, 46656 + 1), TemporarySettingsPath(path, 1));
    EXPECT_EQ(TemporarySettingsPath(folder + ".cf", 0), "") << "a last component too short";
    EXPECT_EQ(TemporarySettingsPath("cfg", 0), "");
    EXPECT_EQ(TemporarySettingsPath(".cfg", 0).size(), 4u);
}

TEST_F(SettingsTest, FailedSaveKeepsTheOldFileAndLeavesNothingBehind) {
    ASSERT_EQ(MakeFolder(path.c_str()), 0) << "the settings path is a folder";
    PhoneSettings settings{5};
    EXPECT_EQ(SavePhoneSettings(&settings), -1);
    EXPECT_EQ(FilesNamedLike(path), ProgramAndSettings(path, true))
        << "the temporary file is removed";
    EXPECT_EQ(RemoveFolder(path.c_str()), 0) << "the folder is still there, and empty";

    // Every name that the save would try is taken: the old file stays as it was.
    const std::string old = "// mine\n{\"ring\": 4}";
    WriteAll(path, old);
    for (unsigned tag = 0; tag < 16; ++tag) {
        ASSERT_EQ(MakeFolder(TemporarySettingsPath(path, tag).c_str()), 0);
    }
    EXPECT_EQ(SaveRingTo(path, 5, 0), -1);
    EXPECT_EQ(ReadAll(path), old);
    for (unsigned tag = 0; tag < 16; ++tag) {
        EXPECT_EQ(RemoveFolder(TemporarySettingsPath(path, tag).c_str()), 0) << "left alone";
    }

#if !defined(_WIN32)
    // The new content cannot be written whole (the files of this process may grow no
    // more): the old file stays as it was, and the part written goes.
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto oldSignal = signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = limit;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    const int result = SavePhoneSettings(&settings);
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(FilesNamedLike(path), ProgramAndSettings(path, true));
#endif

    EXPECT_EQ(SavePhoneSettings(&settings), 0);
    EXPECT_EQ(ParseRing(ReadAll(path)), 5);
    EXPECT_EQ(FilesNamedLike(path), ProgramAndSettings(path, true));
}

TEST_F(SettingsTest, SaveTakesAnotherNameWhileOneIsTaken) {
    // Another program's file under the first name, which it holds open, and a folder
    // under the next: the save lands all the same, and leaves them as they were.
    const std::string theirs = TemporarySettingsPath(path, 0);
    const std::string folder = TemporarySettingsPath(path, 1);
    WriteAll(theirs, "theirs");
#if defined(_WIN32)
    HANDLE held = CreateFileA(theirs.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
#else
    std::FILE* held = std::fopen(theirs.c_str(), "r+");
    ASSERT_NE(held, nullptr);
#endif
    ASSERT_EQ(MakeFolder(folder.c_str()), 0);
    EXPECT_EQ(SaveRingTo(path, 6, 0), 0);
#if defined(_WIN32)
    CloseHandle(held);
#else
    std::fclose(held);
#endif
    EXPECT_EQ(ReadAll(path), Layout(6));
    EXPECT_EQ(ReadAll(theirs), "theirs");
    EXPECT_EQ(RemoveFolder(folder.c_str()), 0);
    EXPECT_EQ(std::remove(theirs.c_str()), 0);
    EXPECT_EQ(FilesNamedLike(path), ProgramAndSettings(path, true));
}

TEST_F(SettingsTest, NullRecordIsSurvived) {
    WriteAll(path, "{\"ring\": 4}");
    EXPECT_EQ(GetPhoneSettings(nullptr), 0);
    EXPECT_EQ(SavePhoneSettings(nullptr), -1);
    EXPECT_EQ(ReadAll(path), "{\"ring\": 4}");
    PhoneCapabilities* capabilities = nullptr;
    GetPhoneCapabilities(&capabilities);
    EXPECT_EQ(capabilities->settingsQueried, 1);
}

TEST_F(SettingsTest, HostThreadsLoadAndSaveAtOnce) {
    PhoneSettings first{10};
    ASSERT_EQ(SavePhoneSettings(&first), 0);
    std::atomic<int> unexpected{0};
    std::atomic<int> failedSaves{0};
    std::vector<HostThread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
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
    threads.clear();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(failedSaves.load(), 0);
    PhoneSettings last{0};
    GetPhoneSettings(&last);
    EXPECT_TRUE(last.ring == 10 || last.ring == 20) << "one of the saved values";
}

TEST_F(SettingsTest, TwoProcessesSaveAndLoadOneFile) {
    // Two instances of a host on one settings file, each saving its own value and
    // loading in turn. The file holds a value from the first save on, so no load may give
    // the default, and every save lands.
#if defined(_WIN32)
    const int rounds = 500;
#else
    const int rounds = 2000;
#endif
    const int mine = 10;
    const int other = 20;
    PhoneSettings settings{mine};
    ASSERT_EQ(SavePhoneSettings(&settings), 0);
    Process process = StartOtherProcess(std::to_string(other) + " " + std::to_string(mine) + " " +
                                        std::to_string(rounds));
    ASSERT_NE(process, kNoProcess);

    int failedSaves = 0;
    int wrongLoads = 0;
    // Once the other process has saved its first value, both are at work.
    bool othersValueSeen = false;
    for (int i = 0; i < 30000 && !othersValueSeen; ++i) {
        GetPhoneSettings(&settings);
        wrongLoads += settings.ring != mine && settings.ring != other;
        othersValueSeen = settings.ring == other;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < rounds; ++i) {
        settings.ring = mine;
        failedSaves += SavePhoneSettings(&settings) != 0;
        GetPhoneSettings(&settings);
        wrongLoads += settings.ring != mine && settings.ring != other;
    }
    const int exitCode = WaitForExit(process, 120000);
    EXPECT_TRUE(othersValueSeen) << "the other process saved into the same file";
    EXPECT_EQ(exitCode, 0) << "1: a save of the other process failed; 2: a load of it gave "
                              "the default; -1: it did not end";
    EXPECT_EQ(failedSaves, 0) << "of " << rounds << " saves";
    EXPECT_EQ(wrongLoads, 0) << "loads that gave neither value";
    const std::string last = ReadAll(path);
    EXPECT_TRUE(last == Layout(mine) || last == Layout(other)) << last;
    EXPECT_EQ(FilesNamedLike(path), ProgramAndSettings(path, true))
        << "no file of a save is left behind";
}

}  // namespace
