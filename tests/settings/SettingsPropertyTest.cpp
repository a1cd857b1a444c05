// What every instance of the host relies on, as a property of many processes at once:
// 2, 4 and 8 processes save values of their own and load in a loop on one settings
// file, some are killed at random moments, on each way the file can be written. From
// the log that each keeps (on one clock of the machine), every load must give
// - the value of a save that had begun, or the default only while no save had finished;
// - the value of the last save that returned 0, when no other save ran since it began;
// and once all have stopped and one more save has run, the folders hold the settings
// file and the files that were there before, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FolderNames.h"
#include "settings/Settings.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

int64_t Now() {
#if defined(_WIN32)
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
#else
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
#endif
}

// One line of a process's log.
enum Kind : int32_t { kSaveBegun, kSaveEnded, kSaveFailed, kLoadBegun, kLoadEnded };
struct Record {
    int64_t at;
    int32_t kind;
    int32_t value;
};

// A log written record by record with the system's own call, so that a kill loses at
// most the record being written.
class Log {
  public:
    explicit Log(const std::string& path) {
#if defined(_WIN32)
        file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0,
                           nullptr);
#else
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
#endif
    }
    void Add(Kind kind, int32_t value) {
        const Record record{Now(), kind, value};
#if defined(_WIN32)
        DWORD written = 0;
        WriteFile(file, &record, sizeof(record), &written, nullptr);
#else
        const ssize_t written = write(fd, &record, sizeof(record));
        (void)written;
#endif
    }

  private:
#if defined(_WIN32)
    HANDLE file = INVALID_HANDLE_VALUE;
#else
    int fd = -1;
#endif
};

std::vector<Record> ReadLog(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<Record> records;
    Record record{};
    while (in.read(reinterpret_cast<char*>(&record), sizeof(record))) {
        records.push_back(record);
    }
    return records;
}

// One process's work: saves of its own values and loads, by turns, rounds times.
void Work(const std::string& path, int id, int rounds, const std::string& logPath) {
    Log log(logPath);
    for (int round = 0; round < rounds; ++round) {
        // Of lengths that differ, so that two writes over one file would show.
        const int32_t value = (round % 3 == 1 ? -1 : 1) * (id * 100000 + round);
        log.Add(kSaveBegun, value);
        const int saved = SaveRingTo(path, value, SystemSettingsEnvironment());
        log.Add(saved == 0 ? kSaveEnded : kSaveFailed, value);
        log.Add(kLoadBegun, 0);
        log.Add(kLoadEnded, LoadRingFrom(path, SystemSettingsEnvironment()));
    }
}

constexpr int kRounds = 400;

#if defined(_WIN32)
const char kWorkerVariable[] = "VK71_SETTINGS_PROPERTY";  // "ID ROUNDS PATH|LOG"

// Under Wine a copy of this program is the other process: it does its work before any
// test runs, and leaves.
class WorkerProcess : public ::testing::Environment {
  public:
    void SetUp() override {
        const char* request = std::getenv(kWorkerVariable);
        if (request == nullptr) {
            return;
        }
        std::istringstream in(request);
        int id = 0;
        int rounds = 0;
        std::string rest;
        in >> id >> rounds;
        std::getline(in >> std::ws, rest);
        const size_t bar = rest.find('|');
        Work(rest.substr(0, bar), id, rounds, rest.substr(bar + 1));
        std::_Exit(0);
    }
};
const ::testing::Environment* const workerProcess =
    ::testing::AddGlobalTestEnvironment(new WorkerProcess);

using Process = HANDLE;

std::string ProgramPath() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
}

Process Start(const std::string& path, int id, const std::string& logPath, bool /*asUser*/) {
    const std::string program = ProgramPath();
    std::string commandLine = "\"" + program + "\"";
    // Its test framework's greeting goes nowhere, so that this test's own output shows.
    SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
    HANDLE nowhere =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nowhere;
    startup.hStdOutput = nowhere;
    startup.hStdError = nowhere;
    PROCESS_INFORMATION started{};
    const std::string request =
        std::to_string(id) + " " + std::to_string(kRounds) + " " + path + "|" + logPath;
    SetEnvironmentVariableA(kWorkerVariable, request.c_str());
    const BOOL ok = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                   nullptr, nullptr, &startup, &started);
    SetEnvironmentVariableA(kWorkerVariable, nullptr);
    CloseHandle(nowhere);
    if (!ok) {
        return nullptr;
    }
    CloseHandle(started.hThread);
    return started.hProcess;
}

bool Ended(Process process) {
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

void Kill(Process process) {
    TerminateProcess(process, 9);
}

void Reap(Process process) {
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
}
#else
using Process = pid_t;

constexpr uid_t kNobody = 65534;

Process Start(const std::string& path, int id, const std::string& logPath, bool asUser) {
    const pid_t child = fork();
    if (child == 0) {
        if (asUser && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            _exit(255);
        }
        Work(path, id, kRounds, logPath);
        _exit(0);
    }
    return child;
}

bool Ended(Process process) {
    int status = 0;
    return waitpid(process, &status, WNOHANG) == process;
}

void Kill(Process process) {
    kill(process, SIGKILL);
}

void Reap(Process process) {
    int status = 0;
    waitpid(process, &status, 0);
}
#endif

// The files of a folder and what they hold.
std::map<std::string, std::string> Contents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const std::string& name : NamesIn(folder)) {
        std::string file = folder;
        file += kSeparator;
        file += name;
        std::ifstream in(file, std::ios::binary);
        files[name] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// Whether two names name one file: on Windows regardless of case. A save through
// another spelling may leave the settings file under that spelling's case, and Wine
// keeps the case the file was made with.
bool SameName(const std::string& a, const std::string& b) {
#if defined(_WIN32)
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
#else
    return a == b;
#endif
}

// Takes the settings file and its targets' names out of a folder's files, and gives them.
std::map<std::string, std::string> TakeSettingsFiles(std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> taken;
    for (auto it = files.begin(); it != files.end();) {
        const bool settings = SameName(it->first, "PhoneVK71.cfg") ||
                              SameName(it->first, "handset.cfg") ||
                              SameName(it->first, "other.cfg");
        if (settings) {
            taken.insert(*it);
            it = files.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A save as the logs tell it: when it began, and when it could last have changed the
// file (its return, or the moment its process was seen dead).
struct Save {
    int64_t begun;
    int64_t ended;
    int32_t value;
    bool done;
};
struct Load {
    int64_t begun;
    int64_t ended;
    int32_t value;
};

struct Checked {
    int loads = 0;
    int saves = 0;
    int unknown = 0;  // a value that no save had begun, or a default after a save
    int stale = 0;    // not the value of the one save that ran alone before it
    int failed = 0;   // saves that returned -1, though none waits past its bound here
    std::string firstFault;
};

// Checks every load of every log against every save.
Checked Check(const std::vector<std::pair<std::vector<Record>, int64_t>>& logs) {
    std::vector<Save> saves;
    std::vector<Load> loads;
    Checked checked;
    for (const auto& [records, death] : logs) {
        for (size_t i = 0; i < records.size(); ++i) {
            const Record& r = records[i];
            const bool hasNext = i + 1 < records.size();
            checked.failed += r.kind == kSaveFailed ? 1 : 0;
            if (r.kind == kSaveBegun) {
                const bool finished = hasNext && records[i + 1].kind != kLoadBegun;
                saves.push_back({r.at, finished ? records[i + 1].at : death, r.value,
                                 finished && records[i + 1].kind == kSaveEnded});
            } else if (r.kind == kLoadBegun && hasNext) {
                loads.push_back({r.at, records[i + 1].at, records[i + 1].value});
            }
        }
    }
    std::sort(saves.begin(), saves.end(),
              [](const Save& a, const Save& b) { return a.begun < b.begun; });
    // The latest end among the saves up to each one, that one left out.
    std::vector<int64_t> latestEndBefore(saves.size(), INT64_MIN);
    for (size_t i = 1; i < saves.size(); ++i) {
        latestEndBefore[i] = std::max(latestEndBefore[i - 1], saves[i - 1].ended);
    }
    int64_t firstDone = INT64_MAX;
    std::map<int32_t, int64_t> begunAt;
    for (const Save& s : saves) {
        if (s.done) {
            firstDone = std::min(firstDone, s.ended);
        }
        begunAt[s.value] = s.begun;
    }
    checked.saves = static_cast<int>(saves.size());
    for (const Load& l : loads) {
        ++checked.loads;
        const auto begun = begunAt.find(l.value);
        const bool known = l.value == kDefaultRing
                               ? firstDone > l.begun
                               : begun != begunAt.end() && begun->second < l.ended;
        if (!known) {
            ++checked.unknown;
            if (checked.firstFault.empty()) {
                checked.firstFault = "a load gave " + std::to_string(l.value);
            }
            continue;
        }
        // The saves that began before the load ended; the last of them, if it ran alone
        // and returned 0 before the load began, is what the load must give.
        const size_t count = static_cast<size_t>(
            std::upper_bound(saves.begin(), saves.end(), l.ended,
                             [](int64_t at, const Save& s) { return at < s.begun; }) -
            saves.begin());
        if (count == 0) {
            continue;
        }
        const Save& last = saves[count - 1];
        if (last.done && last.ended < l.begun && latestEndBefore[count - 1] < last.begun &&
            l.value != last.value) {
            ++checked.stale;
            if (checked.firstFault.empty()) {
                checked.firstFault = "a load gave " + std::to_string(l.value) +
                                     " after a save of " + std::to_string(last.value);
            }
        }
    }
    return checked;
}

enum class Way { Folder, FolderUserMayNotAddTo, HardLink, SymbolicLink };

const char* Name(Way way) {
    switch (way) {
        case Way::Folder:
            return "a normal folder";
        case Way::FolderUserMayNotAddTo:
            return "a folder the user may not add to";
        case Way::HardLink:
            return "a hard link";
        case Way::SymbolicLink:
            return "a symbolic link";
    }
    return "";
}

class SettingsProperty : public ::testing::TestWithParam<Way> {
  protected:
    void SetUp() override {
#if defined(_WIN32)
        char temporary[MAX_PATH + 1];
        GetTempPathA(MAX_PATH, temporary);
        base = std::string(temporary) + "vk71-property-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(base.c_str(), nullptr);
#else
        char name[] = "/tmp/vk71-property-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        base = name;
        ASSERT_EQ(chmod(base.c_str(), 0755), 0);
#endif
        folder = base + kSeparator + "plugins";
        shared = base + kSeparator + "shared";
        logs = base + kSeparator + "logs";
        for (const std::string& f : {folder, shared, logs}) {
#if defined(_WIN32)
            ASSERT_TRUE(CreateDirectoryA(f.c_str(), nullptr)) << f;
#else
            ASSERT_EQ(mkdir(f.c_str(), 0755), 0) << f;
#endif
        }
#if !defined(_WIN32)
        ASSERT_EQ(chmod(logs.c_str(), 0777), 0);
#endif
        path = folder + kSeparator + "PhoneVK71.cfg";
    }
    void TearDown() override {
#if defined(_WIN32)
        const int ignored = std::system(("rmdir /s /q \"" + base + "\"").c_str());
#else
        const int ignored =
            std::system(("chmod -R u+rwx '" + base + "'; rm -rf '" + base + "'").c_str());
#endif
        (void)ignored;
    }

    // The user's own files beside the settings file and its target: look-alikes of what
    // a save might leave, which no save may touch.
    void PlaceUserFiles() {
        for (const std::string& f : {folder, shared}) {
            WriteAll(f + kSeparator + "PhoneVK71~bak", "{\"ring\": 11}\n");
            WriteAll(f + kSeparator + "PhoneVK71~old", "mine");
            WriteAll(f + kSeparator + "PhoneVK71~a1b", "");
            WriteAll(f + kSeparator + "PhoneVK71.cfg~", "{\"ring\": 12}\n");
            WriteAll(f + kSeparator + "handset.cfg.bak", "x");
        }
    }

    std::string base;
    std::string folder;
    std::string shared;
    std::string logs;
    std::string path;
};

TEST_P(SettingsProperty, EveryLoadGivesASavedValueAndKillsLoseNothing) {
    const Way way = GetParam();
    PlaceUserFiles();
    // The second spelling of the settings file that half the processes use.
    std::string other = folder + kSeparator + "." + kSeparator + "PhoneVK71.cfg";
    bool asUser = false;
#if defined(_WIN32)
    for (char& c : other) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    switch (way) {
        case Way::Folder:
            break;
        case Way::FolderUserMayNotAddTo:
            GTEST_SKIP() << "Wine keeps no access list of a folder apart from the user's";
        case Way::HardLink:
            WriteAll(path, "");
            other = shared + "\\other.cfg";
            ASSERT_TRUE(CreateHardLinkA(other.c_str(), path.c_str(), nullptr));
            break;
        case Way::SymbolicLink:
            other = shared + "\\handset.cfg";
            WriteAll(other, "{}");
            if (!CreateSymbolicLinkA(path.c_str(), other.c_str(), 0) ||
                Contents(folder)["PhoneVK71.cfg"] != "{}") {
                // Wine makes a link that no program can open through.
                GTEST_SKIP() << "no symbolic link here that leads to its target";
            }
            break;
    }
#else
    switch (way) {
        case Way::Folder:
            break;
        case Way::FolderUserMayNotAddTo:
            WriteAll(path, "");
            ASSERT_EQ(chmod(path.c_str(), 0666), 0);
            if (geteuid() != 0) {
                ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
            }
            asUser = true;
            break;
        case Way::HardLink:
            WriteAll(path, "");
            other = shared + "/other.cfg";
            ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
            break;
        case Way::SymbolicLink:
            other = shared + "/handset.cfg";
            ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
            break;
    }
#endif
    const std::map<std::string, std::string> folderBefore = Contents(folder);
    const std::map<std::string, std::string> sharedBefore = Contents(shared);

#if defined(_WIN32)
    const auto runFor = std::chrono::milliseconds(3000);
#else
    const auto runFor = std::chrono::milliseconds(1500);
#endif
    unsigned seed = 12345;
    // Every log so far: the file may still hold a value of an earlier round's.
    std::vector<std::pair<std::vector<Record>, int64_t>> ended;
    for (const int processes : {2, 4, 8}) {
        SCOPED_TRACE(std::to_string(processes) + " processes on " + Name(way));
        struct Running {
            Process process;
            std::string log;
        };
        std::vector<Running> running;
        running.reserve(static_cast<size_t>(processes));
        int next = 1 + processes * 1000;
        int kills = 0;
        const auto start = [&] {
            const std::string log = logs + kSeparator + std::to_string(next) + ".log";
            const Process p = Start(next % 2 == 0 ? path : other, next, log, asUser);
            ++next;
            return Running{p, log};
        };
        for (int i = 0; i < processes; ++i) {
            running.push_back(start());
        }
        const auto deadline = std::chrono::steady_clock::now() + runFor;
        while (!running.empty()) {
            const bool more = std::chrono::steady_clock::now() < deadline;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            seed = seed * 1103515245u + 12345u;
            if (more && (seed >> 16) % 20 == 0) {
                // At a random moment, one of them killed.
                Kill(running[(seed >> 8) % running.size()].process);
                ++kills;
            }
            for (size_t i = 0; i < running.size();) {
                if (!Ended(running[i].process)) {
                    ++i;
                    continue;
                }
#if defined(_WIN32)
                Reap(running[i].process);
#endif
                ended.emplace_back(ReadLog(running[i].log), Now());
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
                if (more) {
                    running.push_back(start());
                }
            }
            if (!more) {
                for (Running& r : running) {
                    Kill(r.process);
                    Reap(r.process);
                    ended.emplace_back(ReadLog(r.log), Now());
                }
                running.clear();
            }
        }
        const Checked checked = Check(ended);
        EXPECT_GT(kills, 0);
        EXPECT_GT(checked.saves, 10 * processes);
        EXPECT_EQ(checked.unknown, 0) << checked.firstFault;
        EXPECT_EQ(checked.stale, 0) << checked.firstFault;
        EXPECT_EQ(checked.failed, 0) << "saves that returned -1";
        std::printf("%d processes on %s: %d saves, %d loads, %d kills\n", processes, Name(way),
                    checked.saves, checked.loads, kills);
    }

    // One more save, and the folders hold what they held and the settings file.
    ASSERT_EQ(SaveRingTo(path, 424242, SystemSettingsEnvironment()), 0);
    EXPECT_EQ(LoadRingFrom(other, SystemSettingsEnvironment()), 424242);
    std::map<std::string, std::string> folderAfter = Contents(folder);
    std::map<std::string, std::string> sharedAfter = Contents(shared);
    std::map<std::string, std::string> folderExpected = folderBefore;
    std::map<std::string, std::string> sharedExpected = sharedBefore;
    const std::map<std::string, std::string> settingsFiles =
        way == Way::SymbolicLink || way == Way::HardLink ? TakeSettingsFiles(sharedAfter)
                                                         : TakeSettingsFiles(folderAfter);
    const std::string settingsName = way == Way::SymbolicLink ? "handset.cfg"
                                     : way == Way::HardLink   ? "other.cfg"
                                                              : "PhoneVK71.cfg";
    ASSERT_EQ(settingsFiles.size(), 1u) << "one settings file";
    EXPECT_TRUE(SameName(settingsFiles.begin()->first, settingsName))
        << settingsFiles.begin()->first;
    EXPECT_EQ(ParseRing(settingsFiles.begin()->second), 424242);
    for (auto* files : {&folderAfter, &sharedAfter, &folderExpected, &sharedExpected}) {
        TakeSettingsFiles(*files);
    }
    EXPECT_EQ(folderAfter, folderExpected) << "the settings file's folder";
    EXPECT_EQ(sharedAfter, sharedExpected) << "the other folder";
}

INSTANTIATE_TEST_SUITE_P(EachWay, SettingsProperty,
                         ::testing::Values(Way::Folder, Way::FolderUserMayNotAddTo, Way::HardLink,
                                           Way::SymbolicLink));

}  // namespace
