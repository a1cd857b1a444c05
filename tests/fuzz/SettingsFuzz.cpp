// The settings file through the entry points, as the host calls them: any content, then
// any sequence of saves, loads and changes to the file. What a user relies on holds
// throughout: GetPhoneSettings returns 0 and gives the value last saved, or what the
// content gives (1 when it gives nothing usable); SavePhoneSettings returns 0 and leaves
// exactly the three-line layout; nothing but the settings file stays beside the program,
// once a save has taken over what a killed save left under the name saves write first.
//
// An input is the file's first content, then optionally kOperations and one operation
// a byte, each followed by its arguments (values: 4 bytes, little-endian; missing bytes
// are 0), at most kMostOperations of them, which keeps every run quick:
//   0 VALUE            save VALUE
//   1                  load
//   2 LENGTH BYTES...  write LENGTH bytes as the file's whole content, and load
//   3 VALUE D1 D2      write a document that gives VALUE, decorated as D1 and D2 say,
//                      and load
//   4 KIND VALUE       write a broken document of kind KIND around VALUE, and load: 1
//   5                  remove the file
//   6 LENGTH BYTES...  leave LENGTH bytes under the name a save writes first, as a
//                      save killed midway does
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "plugin/Phone.h"
#include "settings/Settings.h"

namespace {

const char kOperations[] = {'\0', 'O', 'P', 'S'};
constexpr int kMostOperations = 32;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "settings: %s\n", what);
        std::abort();
    }
}

// ---- A folder of its own for every run -------------------------------------------
//
// The settings file lies beside the program that holds the code, so runs side by side
// (the test suite's, a long run's, libFuzzer's jobs) would share one file. Each run
// makes a folder of its own beside the program, links the program into it and runs
// that link; the process that made the folder waits for the run and removes the folder
// however the run ends.

const char kOwnerVariable[] = "VK71_SETTINGS_FUZZ_OWNER";  // the pid of the run in place
const char kHomeVariable[] = "VK71_SETTINGS_FUZZ_HOME";    // where the folders are made
const char kFolderPrefix[] = "settings-run-";

pid_t runner = 0;

void Forward(int number) {
    if (runner > 0) {
        kill(runner, number);
    }
}

std::string ProgramPath() {
    std::vector<char> path(PATH_MAX + 1);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    Check(length > 0, "cannot find the program's own file");
    return std::string(path.data(), static_cast<size_t>(length));
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    Check(dir != nullptr, "cannot list the run's folder");
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}

void RemoveFolder(const std::string& folder) {
    for (const std::string& name : Entries(folder)) {
        std::string path = folder;
        path += '/';
        path += name;
        unlink(path.c_str());
    }
    rmdir(folder.c_str());
}

bool CopyProgram(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    out.close();
    return in && out && chmod(to.c_str(), 0700) == 0;
}

// Returns in the run that owns its folder; any other process becomes the waiting parent
// of such a run and leaves with its result.
void RunInFolderOfItsOwn(int argc, char** argv) {
    const char* owner = std::getenv(kOwnerVariable);
    if (owner != nullptr && std::to_string(getpid()) == owner) {
        return;
    }
    const std::string program = ProgramPath();
    const size_t slash = program.rfind('/');
    const char* home = std::getenv(kHomeVariable);
    const std::string base = home != nullptr ? home : program.substr(0, slash);
    std::string folder = base + "/" + kFolderPrefix + "XXXXXX";
    Check(mkdtemp(folder.data()) != nullptr, "cannot make the run's folder");
    const std::string link = folder + "/" + program.substr(slash + 1);
    if (::link(program.c_str(), link.c_str()) != 0 && !CopyProgram(program, link)) {
        RemoveFolder(folder);
        Check(false, "cannot place the program in the run's folder");
    }

    runner = fork();
    if (runner == 0) {
        // The child of fork() runs one thread: setenv cannot race.
        // NOLINTNEXTLINE(concurrency-mt-unsafe)
        setenv(kOwnerVariable, std::to_string(getpid()).c_str(), 1);
        setenv(kHomeVariable, base.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        // The settings path comes from the name the program was started by.
        std::vector<char*> args(argv, argv + argc);
        args[0] = const_cast<char*>(link.c_str());
        args.push_back(nullptr);
        execv(link.c_str(), args.data());
        _exit(127);
    }
    int status = 0;
    if (runner > 0) {
        for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            signal(number, Forward);
        }
        while (waitpid(runner, &status, 0) < 0 && errno == EINTR) {
        }
    }
    RemoveFolder(folder);
    Check(runner > 0, "cannot start the run");
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// ---- The settings file as the user sees it ---------------------------------------

std::string settingsPath;
std::string folder;
std::string programName;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& text) {
    std::FILE* file = std::fopen(settingsPath.c_str(), "wb");
    Check(file != nullptr, "cannot write the settings file");
    Check(std::fwrite(text.data(), 1, text.size(), file) == text.size(), "short write");
    Check(std::fclose(file) == 0, "cannot close the settings file");
}

// The file under the name saves write first, as a save killed midway leaves it; the next
// save moves it into place.
std::set<std::string> abandoned;

// The folder holds the program and, when one is expected, the settings file: nothing
// else, no file of a save left behind, beside those that killed saves left since the last
// save.
void CheckFolder(bool settingsFile) {
    const std::vector<std::string> names = Entries(folder);
    std::set<std::string> wanted = abandoned;
    wanted.insert(programName);
    if (settingsFile) {
        wanted.insert(settingsPath.substr(settingsPath.rfind('/') + 1));
    }
    Check(std::set<std::string>(names.begin(), names.end()) == wanted,
          "the folder holds other files than the program and the settings file");
}

void Load(int32_t expected) {
    PhoneSettings settings{12345};
    Check(GetPhoneSettings(&settings) == 0, "GetPhoneSettings did not return 0");
    Check(settings.ring == expected, "a load gave another value");
    PhoneCapabilities* capabilities = nullptr;
    GetPhoneCapabilities(&capabilities);
    Check(capabilities != nullptr && capabilities->settingsQueried == 1,
          "the capabilities record does not say the settings were queried");
}

void Save(int32_t value) {
    PhoneSettings settings{value};
    Check(SavePhoneSettings(&settings) == 0, "SavePhoneSettings did not return 0");
    abandoned.clear();
    Check(settings.ring == value, "a save changed the host's record");
    Check(ReadFile(settingsPath) == "{\n   \"ring\" : " + std::to_string(value) + "\n}\n",
          "a save left another layout");
}

// A document that gives value, in one of the forms the host's files may take.
std::string Document(int32_t value, unsigned decorations) {
    const std::string end = decorations & 0x01 ? "\r\n" : "\n";
    const std::string indent = decorations & 0x100 ? "\t" : "   ";
    std::string number = std::to_string(value);
    switch ((decorations >> 9) & 3) {
        case 1:
            number += ".0";
            break;
        case 2:
            // Cut toward zero, back to value, unless that leaves the range of ring.
            if (value != INT32_MIN && value != INT32_MAX) {
                number += ".75";
            }
            break;
        case 3:
            number += "e0";
            break;
    }
    std::string text;
    if (decorations & 0x02) {
        text += "// the handset's setting" + end;
    }
    text += "{" + end;
    if (decorations & 0x04) {
        text += indent + "/* \"ring\" : 5 */" + end;
    }
    if (decorations & 0x08) {
        text += indent + "\"other\" : [1, {\"ring\" : null}, \"ring\"]," + end;
    }
    if (decorations & 0x10) {
        text += indent + "\"Ring\" : " + std::to_string(value ^ 1) + "," + end;
    }
    if (decorations & 0x20) {
        text += indent + "\"ring\" : " + std::to_string(value ^ 2) + "," + end;  // the later counts
    }
    text += indent + "\"ring\" : " + number;
    if (decorations & 0x40) {
        text += "," + end + indent + "\"after\" : \"ring\"";
    }
    text += end + "}";
    if (decorations & 0x80) {
        text += " {\"ring\" : 3} and more text";  // what follows the object is not read
    }
    return text + end;
}

// A document that gives no usable value, whatever value it mentions.
std::string Broken(unsigned kind, int32_t value) {
    const std::string n = std::to_string(value);
    const std::string outside =
        std::to_string(static_cast<int64_t>(value) + (value < 0 ? -1 : 1) * (INT64_C(1) << 32));
    const std::string documents[] = {
        "{\n   \"ring\" : " + n + "\n",                                // no closing brace
        "{\"ring\" " + n + "}",                                        // no colon
        "{ring : " + n + "}",                                          // a name without quotes
        "{\"ri\\qng\" : " + n + "}",                                   // a bad escape
        "",                                                            // empty
        " \t// \"ring\" : " + n + "\n/* {\"ring\" : " + n + "} */\n",  // only comments
        "{}",                                                          //
        "{\"Ring\" : " + n + "}",                                      // the name's case
        "[{\"ring\" : " + n + "}]",                                    // an array
        "{\"ring\" : \"" + n + "\"}",                                  // a string
        "{\"ring\" : " + outside + "}",                                // beyond 32 bits
        "null",                                                        //
        "/* {\"ring\" : " + n + "}",                                   // an open comment
        "{\"ring\" : " + n + ", \"x\" : \"abc}",                       // an open string
    };
    return documents[kind % (sizeof(documents) / sizeof(documents[0]))];
}

}  // namespace

// NOLINTNEXTLINE(readability-non-const-parameter): libFuzzer's signature.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    RunInFolderOfItsOwn(*argc, *argv);
    settingsPath = SettingsPath();
    Check(!settingsPath.empty(), "no settings path");
    folder = settingsPath.substr(0, settingsPath.rfind('/'));
    Check(folder.find(std::string("/") + kFolderPrefix) != std::string::npos,
          "the settings file is not in a folder of its own");
    programName = ProgramPath().substr(ProgramPath().rfind('/') + 1);
    std::remove(settingsPath.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* mark =
        static_cast<const uint8_t*>(memmem(data, size, kOperations, sizeof(kOperations)));
    const size_t contentSize = mark == nullptr ? size : static_cast<size_t>(mark - data);

    // Any content, read whole, as it was written.
    const std::string content(reinterpret_cast<const char*>(data), contentSize);
    WriteFile(content);
    int32_t expected = ParseRing(content);
    Load(expected);
    bool present = true;
    CheckFolder(present);
    if (mark == nullptr) {
        return 0;
    }

    FuzzInput input(mark + sizeof(kOperations), size - contentSize - sizeof(kOperations));
    for (int operation = 0; operation < kMostOperations && input.More(); ++operation) {
        switch (input.U8() % 7) {
            case 0:
                expected = input.I32();
                Save(expected);
                present = true;
                break;
            case 1:
                Load(expected);
                break;
            case 2: {
                const std::string text = input.Text(input.U8());
                WriteFile(text);
                expected = ParseRing(text);
                Load(expected);
                present = true;
                break;
            }
            case 3: {
                expected = input.I32();
                const unsigned low = input.U8();
                WriteFile(Document(expected, low | input.U8() << 8));
                Load(expected);
                present = true;
                break;
            }
            case 4: {
                const unsigned kind = input.U8();
                WriteFile(Broken(kind, input.I32()));
                expected = 1;
                Load(expected);
                present = true;
                break;
            }
            case 5:
                std::remove(settingsPath.c_str());
                expected = 1;
                present = false;
                break;
            case 6: {
                const std::string path = settingsPath + kSavingSuffix;
                std::ofstream(path, std::ios::binary) << input.Text(input.U8());
                abandoned.insert(path.substr(path.rfind('/') + 1));
                break;
            }
        }
        CheckFolder(present);
    }
    Load(expected);
    CheckFolder(present);
    return 0;
}
