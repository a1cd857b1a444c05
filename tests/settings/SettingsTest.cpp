// The settings file beside the library that holds the code: here, the test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "FolderNames.h"
#include "HostThread.h"
#include "plugin/Phone.h"
#include "settings/Settings.h"
#include "settings/SettingsPlatform.h"

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
#define MakeFolder(path) _mkdir(path)
#define RemoveFolder(path) _rmdir(path)
#else
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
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

// An environment that counts the time that loads and saves pause for, and the flushes
// they ask for, which it makes as the system would; onFlush, when set, sees each first.
uint32_t pausedMs = 0;
int pauses = 0;
int flushes = 0;
bool (*onFlush)(intptr_t) = nullptr;
void CountPause(uint32_t ms) {
    pausedMs += ms;
    ++pauses;
}
bool CountFlush(intptr_t file) {
    ++flushes;
    if (onFlush != nullptr && !onFlush(file)) {
        return false;
    }
    return SystemSettingsEnvironment().flush(file);
}
const SettingsEnvironment counting{CountPause, CountFlush};
void ResetCounts() {
    pausedMs = 0;
    pauses = 0;
    flushes = 0;
    onFlush = nullptr;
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
    std::vector<std::string> names = NamesIn(folder);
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

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetCounts();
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

TEST_F(SettingsTest, FailedSaveKeepsTheOldFileAndLeavesNothingBehind) {
    ASSERT_EQ(MakeFolder(path.c_str()), 0) << "the settings path is a folder";
    PhoneSettings settings{5};
    EXPECT_EQ(SavePhoneSettings(&settings), -1);
    EXPECT_EQ(FilesNamedLike(path), ProgramAndSettings(path, true))
        << "the temporary file is removed";
    EXPECT_EQ(RemoveFolder(path.c_str()), 0) << "the folder is still there, and empty";

    // A folder under the name a save writes first: the file is rewritten in place, and
    // the folder left as it is.
    const std::string old = "// mine\n{\"ring\": 4}";
    WriteAll(path, old);
    const std::string saving = path + kSavingSuffix;
    ASSERT_EQ(MakeFolder(saving.c_str()), 0);
    EXPECT_EQ(SaveRingTo(path, 3, counting), 0);
    EXPECT_EQ(ReadAll(path), Layout(3));
    EXPECT_EQ(RemoveFolder(saving.c_str()), 0) << "left alone";
    WriteAll(path, old);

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

#if defined(_WIN32)
// ---- Files set up by an owner, saved by a user ----------------------------------

struct FileIdentity {
    DWORD attributes;
    DWORD links;
    uint64_t index;
};

FileIdentity IdentityOf(const std::string& path) {
    FileIdentity identity{GetFileAttributesA(path.c_str()), 0, 0};
    HANDLE handle =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &information)) {
        identity.links = information.nNumberOfLinks;
        identity.index =
            static_cast<uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
    }
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    return identity;
}

// The file's access list as the system gives it.
std::string AccessListOf(const std::string& path) {
    DWORD needed = 0;
    GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<char> descriptor(needed);
    if (needed == 0 || !GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(),
                                         needed, &needed)) {
        return std::string();
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    GetSecurityDescriptorDacl(descriptor.data(), &present, &list, &defaulted);
    return present && list != nullptr
               ? std::string(reinterpret_cast<const char*>(list), list->AclSize)
               : std::string("none");
}

TEST_F(SettingsTest, ReplacedFileKeepsItsAttributesAndAccessList) {
    WriteAll(path, Layout(1));
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    // An access list of the owner's own: everyone may read and write the file.
    char sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(sid);
    ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, sid, &sidSize));
    char listBuffer[256];
    PACL list = reinterpret_cast<PACL>(listBuffer);
    ASSERT_TRUE(InitializeAcl(list, sizeof(listBuffer), ACL_REVISION));
    ASSERT_TRUE(
        AddAccessAllowedAce(list, ACL_REVISION, FILE_GENERIC_READ | FILE_GENERIC_WRITE, sid));
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE));
    ASSERT_TRUE(SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, &descriptor));
    const std::string accessList = AccessListOf(path);
    const FileIdentity before = IdentityOf(path);

    pauses = 0;
    EXPECT_EQ(SaveRingTo(path, 7, counting), 0);
    EXPECT_EQ(ReadAll(path), Layout(7));
    const FileIdentity after = IdentityOf(path);
    EXPECT_NE(after.index, before.index) << "a new file, moved into place";
    EXPECT_EQ(after.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(AccessListOf(path), accessList);
    EXPECT_EQ(pauses, 0);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);

    // Other names of the file see the new value: a hard link stays one file.
    const std::string other = path + ".other";
    ASSERT_TRUE(CreateHardLinkA(other.c_str(), path.c_str(), nullptr));
    EXPECT_EQ(SaveRingTo(path, 8, counting), 0);
    EXPECT_EQ(ReadAll(other), Layout(8));
    EXPECT_EQ(IdentityOf(path).links, 2u);
    EXPECT_EQ(std::remove(other.c_str()), 0);
}

TEST_F(SettingsTest, DenialsGiveTheirResultAtOnceAndHoldsAreWaitedFor) {
    WriteAll(path, Layout(4));
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    pauses = 0;
    EXPECT_EQ(SaveRingTo(path, 7, counting), -1);
    EXPECT_EQ(pauses, 0) << "a read-only file is not waited for";
    EXPECT_EQ(LoadRingFrom(path, counting), 4);
    EXPECT_EQ(pauses, 0);
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(FilesNamedLike(path), ProgramAndSettings(path, true));

    // Another program holds the file, sharing nothing: waited for, a few hundred
    // milliseconds, then given up.
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ResetCounts();
    EXPECT_EQ(SaveRingTo(path, 7, counting), -1);
    EXPECT_EQ(pausedMs, kHeldFileWaitMs);
    ResetCounts();
    EXPECT_EQ(LoadRingFrom(path, counting), kDefaultRing);
    EXPECT_EQ(pausedMs, kHeldFileWaitMs);
    CloseHandle(held);
    EXPECT_EQ(ReadAll(path), Layout(4));
    EXPECT_EQ(FilesNamedLike(path), ProgramAndSettings(path, true));
}
#endif

#if !defined(_WIN32)
// ---- Files set up by an owner, saved by a user ----------------------------------
//
// The tests run as root in CI, who may write any file: a user's view needs a process
// that runs as nobody. Each case sets its files up in a fresh folder, then saves or
// loads in a child that has dropped to nobody when this program runs as root.

constexpr uid_t kNobody = 65534;

struct FileState {
    ino_t inode;
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool link;
};

FileState StateOf(const std::string& path) {
    struct stat status {};
    lstat(path.c_str(), &status);
    const bool link = S_ISLNK(status.st_mode);
    stat(path.c_str(), &status);
    return {status.st_ino, static_cast<mode_t>(status.st_mode & 07777), status.st_uid,
            status.st_gid, link};
}

class OwnerSetUpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetCounts();
        char name[] = "/tmp/vk71-settings-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        base = name;
        ASSERT_EQ(chmod(base.c_str(), 0755), 0);
        folder = base + "/plugins";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        path = folder + "/PhoneVK71.cfg";
    }
    void TearDown() override {
        const int ignored =
            std::system(("chmod -R u+rwx '" + base + "'; rm -rf '" + base + "'").c_str());
        (void)ignored;
    }

    // What work returns, run as a user: the low byte of the child's exit code.
    static int AsUser(int (*work)(const std::string&), const std::string& path) {
        const pid_t child = fork();
        if (child == 0) {
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
                _exit(255);
            }
            _exit(work(path) & 0xFF);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
    }

    // The save's result in bit 0 (1: failed), the pauses it made above.
    static int Save7(const std::string& path) {
        pauses = 0;
        const int saved = SaveRingTo(path, 7, counting);
        return (saved != 0 ? 1 : 0) | pauses << 1;
    }
    // 1 when a new file can be made in the folder of path.
    static int CanMakeFileBeside(const std::string& path) {
        const std::string probe = path.substr(0, path.rfind('/')) + "/probe";
        const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) {
            return 0;
        }
        close(fd);
        unlink(probe.c_str());
        return 1;
    }
    static int Load(const std::string& path) {
        pauses = 0;
        return LoadRingFrom(path, counting) | pauses << 4;
    }

    // Nothing but the settings file (and, when given, others) is left in folder.
    std::vector<std::string> Left(const std::string& in) const {
        std::vector<std::string> names;
        if (DIR* dir = opendir(in.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                if (entry->d_name[0] != '.') {
                    names.emplace_back(entry->d_name);
                }
            }
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string base;
    std::string folder;
    std::string path;
};

TEST_F(OwnerSetUpTest, WritableFileInAFolderTheUserMayNotAddTo) {
    // The installer's way: the folder is the owner's, the one file is granted to users.
    WriteAll(path, Layout(1));
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    }
    ASSERT_EQ(AsUser(CanMakeFileBeside, path), 0) << "the user may make no file there";
    const FileState before = StateOf(path);
    EXPECT_EQ(AsUser(Save7, path), 0) << "saved, without a pause";
    EXPECT_EQ(ReadAll(path), Layout(7));
    const FileState after = StateOf(path);
    EXPECT_EQ(after.inode, before.inode) << "rewritten in place";
    EXPECT_EQ(after.mode, 0666u);
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_EQ(Left(folder), std::vector<std::string>{"PhoneVK71.cfg"});

    // Old text longer than the new: nothing of it is left after the new one.
    WriteAll(path, "// a long comment that the new text is shorter than\n{\"ring\": 3}\n");
    EXPECT_EQ(AsUser(Save7, path), 0);
    EXPECT_EQ(ReadAll(path), Layout(7));
}

TEST_F(OwnerSetUpTest, DenialsGiveTheirResultAtOnce) {
    // A read-only file in a folder where the user could make a new one: the owner's
    // choice stands, as the rewrite in place would have it. Nothing is waited for.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    WriteAll(path, Layout(4));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    }
    EXPECT_EQ(AsUser(Save7, path), 1) << "failed, without a pause";
    EXPECT_EQ(ReadAll(path), Layout(4));
    EXPECT_EQ(Left(folder), std::vector<std::string>{"PhoneVK71.cfg"});

    // A file the user may not read: the default, without a pause.
    ASSERT_EQ(chmod(path.c_str(), 0000), 0);
    EXPECT_EQ(AsUser(Load, path), kDefaultRing);

    // A folder the user may not enter.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(folder.c_str(), 0, 0), 0);
    }
    EXPECT_EQ(AsUser(Save7, path), 1);
    EXPECT_EQ(AsUser(Load, path), kDefaultRing);
}

TEST_F(OwnerSetUpTest, ReplacedFileKeepsItsOwnerAndMode) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs a file of another owner";
    }
    // Saved by root, the file stays the user's, with its mode.
    WriteAll(path, Layout(1));
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    pauses = 0;
    EXPECT_EQ(SaveRingTo(path, 7, counting), 0);
    EXPECT_EQ(ReadAll(path), Layout(7));
    FileState after = StateOf(path);
    EXPECT_EQ(after.owner, kNobody);
    EXPECT_EQ(after.group, kNobody);
    EXPECT_EQ(after.mode, 0640u);

    // Saved by a user in a folder open to all, a file of root's that the user may write:
    // the user cannot give a new file root's owner, so the old one is rewritten.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), 0646), 0);
    const FileState before = StateOf(path);
    EXPECT_EQ(AsUser(Save7, path), 0);
    after = StateOf(path);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.owner, 0u);
    EXPECT_EQ(after.mode, 0646u);
    EXPECT_EQ(Left(folder), std::vector<std::string>{"PhoneVK71.cfg"});

    // Other names of the file see the new value: a hard link stays one file.
    const std::string other = folder + "/other.cfg";
    ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    EXPECT_EQ(SaveRingTo(path, 8, counting), 0);
    EXPECT_EQ(ReadAll(other), Layout(8));
    EXPECT_EQ(StateOf(other).inode, StateOf(path).inode);
}

TEST_F(OwnerSetUpTest, LinkStaysALinkAndItsTargetIsSaved) {
    const std::string shared = base + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    const std::string target = shared + "/handset.cfg";
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);

    // A link whose target is not there yet: the target is made.
    pauses = 0;
    EXPECT_EQ(SaveRingTo(path, 5, counting), 0);
    EXPECT_TRUE(StateOf(path).link);
    EXPECT_EQ(ReadAll(target), Layout(5));

    // A link to a file: the file is replaced beside itself, the link left as it is.
    EXPECT_EQ(SaveRingTo(path, 6, counting), 0);
    EXPECT_TRUE(StateOf(path).link);
    EXPECT_EQ(ReadAll(target), Layout(6));
    EXPECT_EQ(LoadRingFrom(path, counting), 6);
    EXPECT_EQ(Left(folder), std::vector<std::string>{"PhoneVK71.cfg"});
    EXPECT_EQ(Left(shared), std::vector<std::string>{"handset.cfg"});

    // The target's folder open to the user for writing the file only.
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(shared.c_str(), 0555), 0);
    }
    EXPECT_EQ(AsUser(Save7, path), 0);
    EXPECT_TRUE(StateOf(path).link);
    EXPECT_EQ(ReadAll(target), Layout(7));
    EXPECT_EQ(pauses, 0);
}

#endif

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

TEST_F(SettingsTest, UserFilesBesideTheSettingsFileStayByteForByte) {
    // Names a user or another program may give files beside the library, a few of them
    // like what a save might leave; and the name saves write first, as a killed save
    // left it, which the next save takes over.
    const std::string stem = path.substr(0, path.size() - 4);
    const std::vector<std::pair<std::string, std::string>> userFiles = {
        {stem + "~bak", "{\"ring\": 11}\n"},
        {stem + "~old", "my own notes"},
        {stem + "~a1b", ""},
        {stem + "~ZZ9", "{"},
        {path + "~", "{\"ring\": 12}\n"},
        {stem + ".cf~", "theirs"},
        {path + ".saving.bak", "x"},
    };
    for (const auto& [name, content] : userFiles) {
        WriteAll(name, content);
    }
    WriteAll(path + kSavingSuffix, "{\n   \"ring\" : 4");
    PhoneSettings settings{6};
    EXPECT_EQ(SavePhoneSettings(&settings), 0);
    settings.ring = -6;
    EXPECT_EQ(SavePhoneSettings(&settings), 0);
    EXPECT_EQ(ReadAll(path), Layout(-6));
    EXPECT_FALSE(Exists(path + kSavingSuffix)) << "what the killed save left went into place";
    std::vector<std::string> expected = ProgramAndSettings(path, true);
    for (const auto& [name, content] : userFiles) {
        EXPECT_EQ(ReadAll(name), content) << name;
        expected.push_back(name.substr(name.find_last_of("/\\") + 1));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesNamedLike(path), expected) << "nothing else was made, nothing removed";
    for (const auto& [name, content] : userFiles) {
        std::remove(name.c_str());
    }
}

// What a flush sees of the settings file: the new content must be on the disk before it
// replaces the old one, and the folder after.
std::vector<std::string> seenAtFlush;
std::string flushedPath;
bool RecordFlush(intptr_t) {
    seenAtFlush.push_back(ReadAll(flushedPath));
    return true;
}
bool FailFlush(intptr_t) {
    return false;
}

TEST_F(SettingsTest, SaveFlushesTheNewFileBeforeItReplacesTheOldOne) {
    WriteAll(path, Layout(4));
    ResetCounts();
    seenAtFlush.clear();
    flushedPath = path;
    onFlush = RecordFlush;
    EXPECT_EQ(SaveRingTo(path, 5, counting), 0);
    EXPECT_EQ(ReadAll(path), Layout(5));
#if defined(_WIN32)
    // The move itself is written through.
    EXPECT_EQ(seenAtFlush, std::vector<std::string>{Layout(4)});
#else
    EXPECT_EQ(seenAtFlush, (std::vector<std::string>{Layout(4), Layout(5)}))
        << "the new file, then the folder that holds it";
#endif

    // A file with another name is written in place, and flushed.
    const std::string other = path + ".other";
#if defined(_WIN32)
    ASSERT_TRUE(CreateHardLinkA(other.c_str(), path.c_str(), nullptr));
#else
    ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
#endif
    seenAtFlush.clear();
    EXPECT_EQ(SaveRingTo(path, 6, counting), 0);
    EXPECT_EQ(seenAtFlush, std::vector<std::string>{Layout(6)});
    EXPECT_EQ(ReadAll(other), Layout(6));
    EXPECT_EQ(std::remove(other.c_str()), 0);

    // A flush that fails fails the save, and the old file stays.
    ResetCounts();
    onFlush = FailFlush;
    EXPECT_EQ(SaveRingTo(path, 7, counting), -1);
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(ReadAll(path), Layout(6));
    EXPECT_EQ(FilesNamedLike(path), ProgramAndSettings(path, true));
}

// Holds the writers' lock of a file on a thread of its own (on Windows the thread that
// takes it owns it), as another instance saving would, until released.
class LockHolder {
  public:
    explicit LockHolder(const std::string& lockedPath)
        : thread([this, lockedPath] {
              const WritersLock lock(lockedPath, 0, SystemSettingsEnvironment());
              held = lock.Held() ? 1 : -1;
              while (!released) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {
        while (held == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~LockHolder() { Release(); }
    void Release() {
        released = true;
        thread.Join();
    }
    bool Held() const { return held == 1; }

  private:
    std::atomic<int> held{0};
    std::atomic<bool> released{false};
    HostThread thread;
};

TEST_F(SettingsTest, WritersLockStopsSavesForItsBoundAndNeverLoads) {
    // The lock taken through another spelling of the same file.
#if defined(_WIN32)
    std::string spelled = path;
    for (char& c : spelled) {
        c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
#else
    std::string spelled = path;
    spelled.insert(spelled.rfind('/'), "/.");
#endif
    WriteAll(path, Layout(5));
    {
        LockHolder holder(spelled);
        ASSERT_TRUE(holder.Held());
        ResetCounts();
        EXPECT_EQ(SaveRingTo(path, 9, counting), -1) << "another instance is saving";
        EXPECT_EQ(pausedMs, kSaveWaitMs) << "waited for its bound, no more, no less";
        EXPECT_EQ(ReadAll(path), Layout(5));
        ResetCounts();
        EXPECT_EQ(LoadRingFrom(path, counting), 5) << "a held lock never makes a load give 1";
#if defined(_WIN32)
        EXPECT_EQ(pausedMs, kLoadWaitMs);
#else
        EXPECT_EQ(pausedMs, 0u);
#endif
        PhoneSettings settings{0};
        EXPECT_EQ(GetPhoneSettings(&settings), 0);
        EXPECT_EQ(settings.ring, 5);
    }
    // Let go with the holder; and every save lets go of it, whether it saved or not.
    ResetCounts();
    EXPECT_EQ(SaveRingTo(path, 9, counting), 0);
    EXPECT_EQ(pauses, 0);
    for (const bool saved : {true, false}) {
        if (!saved) {
            onFlush = FailFlush;
            EXPECT_EQ(SaveRingTo(path, 10, counting), -1);
        }
        LockHolder after(spelled);
        EXPECT_TRUE(after.Held()) << (saved ? "after a save" : "after a failed save");
    }
    EXPECT_EQ(LoadRingFrom(path, counting), 9);
}

// While a save waits for the lock, the instance that holds it moves a new file into
// place and lets go: the waiting save must then save into that file, not into the one it
// found, which is no longer the settings file.
LockHolder* movingHolder = nullptr;
std::string movedPath;
void MoveInAndRelease(uint32_t ms) {
    CountPause(ms);
    if (movingHolder != nullptr) {
        const std::string other = movedPath + ".new";
        WriteAll(other, Layout(21));
#if defined(_WIN32)
        MoveFileExA(other.c_str(), movedPath.c_str(), MOVEFILE_REPLACE_EXISTING);
#else
        std::rename(other.c_str(), movedPath.c_str());
#endif
        movingHolder->Release();
        movingHolder = nullptr;
    }
}

TEST_F(SettingsTest, SaveThatWaitedSavesIntoTheFileThatIsThereNow) {
    WriteAll(path, Layout(20));
    LockHolder holder(path);
    ASSERT_TRUE(holder.Held());
    movingHolder = &holder;
    movedPath = path;
    const SettingsEnvironment moving{MoveInAndRelease, CountFlush};
    EXPECT_EQ(SaveRingTo(path, 22, moving), 0);
    EXPECT_EQ(movingHolder, nullptr) << "the save waited";
    EXPECT_EQ(ReadAll(path), Layout(22));
    EXPECT_EQ(FilesNamedLike(path), ProgramAndSettings(path, true));
}

#if !defined(_WIN32)
// A copy of this program started with kPrintPathVariable set writes its settings path
// into the file it names, before any test runs, and leaves.
const char kPrintPathVariable[] = "VK71_SETTINGS_PRINT_PATH";

class PathPrinter : public ::testing::Environment {
  public:
    void SetUp() override {
        const char* into = std::getenv(kPrintPathVariable);
        if (into != nullptr) {
            WriteAll(into, SettingsPath());
            std::_Exit(0);
        }
    }
};
const ::testing::Environment* const pathPrinter =
    ::testing::AddGlobalTestEnvironment(new PathPrinter);

bool CopyFile(const std::string& from, const std::string& to) {
    WriteAll(to, ReadAll(from));
    return chmod(to.c_str(), 0755) == 0 && ReadAll(to).size() == ReadAll(from).size();
}

TEST(ModulePath, ALineEndInTheLibraryPathNamesItsOwnFolder) {
    // The kernel shows a line end in a path as \012: beside the library's folder "a<LF>b"
    // lies a folder that is really named "a\012b", holding a program of the same name.
    char name[] = "/tmp/vk71-path-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string base = name;
    const std::string program = ProgramPath();
    const std::string file = program.substr(program.rfind('/'));
    const std::string real = base + "/a\nb";
    const std::string lookalike = base + "/a\\012b";
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(lookalike.c_str(), 0755), 0);
    ASSERT_TRUE(CopyFile(program, real + file));
    ASSERT_TRUE(CopyFile(program, lookalike + file));
    const std::string printed = base + "/printed";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv(kPrintPathVariable, printed.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        const std::string started = real + file;
        execl(started.c_str(), started.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string cfg = file.substr(0, file.rfind('.')) + ".cfg";
    EXPECT_EQ(ReadAll(printed), real + cfg);
    const int ignored = std::system(("rm -rf '" + base + "'").c_str());
    (void)ignored;
}

TEST_F(SettingsTest, WithoutProcTheSettingsFileIsStillFound) {
    // A mount namespace without /proc, as in a container or a sandbox.
    const std::string expected = path;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            umount2("/proc", MNT_DETACH) != 0 || access("/proc/self/maps", F_OK) == 0) {
            _exit(77);
        }
        PhoneSettings settings{8};
        const bool saved = SavePhoneSettings(&settings) == 0;
        settings.ring = 0;
        GetPhoneSettings(&settings);
        _exit(SettingsPath() != expected ? 1 : !saved ? 2 : settings.ring != 8 ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no mount namespace of our own here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another path; 2: not saved; 3: not loaded";
    EXPECT_EQ(ReadAll(path), Layout(8));
}
#endif

}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VK71_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VK71_SANITIZED 1
#endif

#if !defined(_WIN32) && !defined(VK71_SANITIZED)
// Every exception thrown in this program, the JSON library's included, is counted on its
// way out (the sanitizers keep this call for themselves).
namespace {
std::atomic<int> thrown{0};
}  // namespace

// As the C++ runtime declares it to each compiler: GCC knows it with a plain pointer.
#if defined(__clang__)
using ThrownType = std::type_info;
#else
using ThrownType = void;
#endif

// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" __attribute__((__noreturn__)) void __cxa_throw(void* object, ThrownType* type,
                                                          void (*destroy)(void*)) {
    ++thrown;
    using Throw = void (*)(void*, ThrownType*, void (*)(void*));
    static const auto real = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
    real(object, type, destroy);
    std::abort();
}

namespace {

TEST(ParseRing, ThrowsNothingOnWhatItCannotUse) {
    // Windows keeps something of every host thread that an exception passed through, so
    // the contents that the JSON library would throw on are checked before it is asked.
    try {
        throw 1;
    } catch (...) {
    }
    ASSERT_EQ(thrown.exchange(0), 1) << "the count sees a throw";
    const std::string deep(5000, '[');
    for (const std::string& content :
         {std::string("{\"ring\": \"0\"}"), std::string("{\"ring\": [0]}"),
          std::string("{\"ring\": {\"x\": 0}}"), std::string("{\"ring\": 2147483648}"),
          std::string("{\"ring\": -2147483649}"), std::string("{\"ring\": 1e300}"),
          std::string("{\"ring\": -2147483648.5}"), std::string("[1, 2]"), std::string("5"),
          std::string("\"ring\""), std::string("true"), deep, "{\"ring\": " + deep + "}"}) {
        EXPECT_EQ(ParseRing(content), kDefaultRing) << content.substr(0, 40);
        EXPECT_EQ(thrown.exchange(0), 0) << content.substr(0, 40);
    }
}

}  // namespace
#endif
