// The stand-in host's script reader under any bytes: it never crashes; it hands on the
// commands of the good lines in order and stops at the first bad line, with exit code 2
// and one readable message that names the line; its numbers are what a person reads in
// them; it holds nothing but the handset's writes; and a command it read, written out
// again in any form of its numbers, reads back as the same command.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ScriptCommand.h"

namespace {

using Verb = ScriptCommand::Verb;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "script reader: %s\n", what);
        std::abort();
    }
}

// Each command's name and how many numbers lead its arguments, as scripts are written.
const struct {
    Verb verb;
    const char* name;
    int numbers;
} kLanguage[] = {
    {Verb::Callbacks, "callbacks", 0},
    {Verb::Connect, "connect", 0},
    {Verb::Disconnect, "disconnect", 0},
    {Verb::Registration, "registration", 1},
    {Verb::Call, "call", 1},
    {Verb::Ring, "ring", 1},
    {Verb::Capabilities, "capabilities", 0},
    {Verb::Description, "description", 0},
    {Verb::GetSettings, "get-settings", 0},
    {Verb::SaveSettings, "save-settings", 1},
    {Verb::ShowSettings, "show-settings", 0},
    {Verb::SomeFunction, "some-function", 0},
    {Verb::Key, "key", 1},
    {Verb::Hook, "hook", 1},
    {Verb::Input, "input", 2},
    {Verb::Unplug, "unplug", 0},
    {Verb::Plug, "plug", 0},
    {Verb::Fail, "fail", 0},
    {Verb::Hold, "hold", 0},
    {Verb::Heal, "heal", 0},
    {Verb::Wait, "wait", 1},
    {Verb::Ticks, "ticks", 1},
};

const char* Name(Verb verb, int& numbers) {
    for (const auto& entry : kLanguage) {
        if (entry.verb == verb) {
            numbers = entry.numbers;
            return entry.name;
        }
    }
    Check(false, "a command outside the language");
    return "";
}

bool Same(const ScriptCommand& a, const ScriptCommand& b) {
    return a.verb == b.verb && a.numbers[0] == b.numbers[0] && a.numbers[1] == b.numbers[1] &&
           a.hasText == b.hasText && a.text == b.text && a.operation == b.operation &&
           a.always == b.always;
}

// A number word as a person reads it: decimal, or hex after 0x, with an optional sign.
// False when the word is not a number.
bool ReadNumber(const std::string& word, long long& value) {
    size_t at = 0;
    const bool negative = !word.empty() && word[0] == '-';
    if (!word.empty() && (word[0] == '-' || word[0] == '+')) {
        ++at;
    }
    int base = 10;
    if (word.compare(at, 2, "0x") == 0 || word.compare(at, 2, "0X") == 0) {
        base = 16;
        at += 2;
    }
    if (at == word.size()) {
        return false;
    }
    long long magnitude = 0;
    for (; at < word.size(); ++at) {
        const int c = static_cast<unsigned char>(word[at]);
        const int digit = std::isdigit(c)                  ? c - '0'
                          : base == 16 && std::isxdigit(c) ? std::tolower(c) - 'a' + 10
                                                           : -1;
        if (digit < 0) {
            return false;
        }
        if (magnitude < (1LL << 40)) {  // far beyond every command's range
            magnitude = magnitude * base + digit;
        }
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

// A number in one of the forms a script may use for it.
std::string WriteNumber(long value, int form) {
    const std::string sign = value < 0 ? "-" : "";
    const unsigned long magnitude =
        value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    char hex[32];
    std::snprintf(hex, sizeof(hex), "%lx", magnitude);
    switch (form % 4) {
        case 1:
            return sign + "0x" + hex;
        case 2:
            return sign + "00" + std::to_string(magnitude);
        case 3:
            return (value < 0 ? "-" : "+") + std::to_string(magnitude);
        default:
            return std::to_string(value);
    }
}

// The key and hook commands take bytes, which a person may also name (`key #`,
// `hook lifted`): a byte is decimal or hex after 0x, without a sign, and a single decimal
// digit after key names the digit's key, not the raw code.
bool TakesBytes(Verb verb) {
    return verb == Verb::Key || verb == Verb::Hook || verb == Verb::Input;
}

bool IsKeyWord(Verb verb, int i) {
    return verb == Verb::Key || (verb == Verb::Input && i == 0);
}

// A byte in one of the forms a script may use for it.
std::string WriteByte(long value, bool key, int form) {
    char text[16];
    switch (form % 4) {
        case 1:
            std::snprintf(text, sizeof(text), "0X%02lX", value);
            break;
        case 2:
            if (!key || value >= 10) {
                return std::to_string(value);
            }
            std::snprintf(text, sizeof(text), "0x%lx", value);
            break;
        case 3:
            std::snprintf(text, sizeof(text), "0x%04lx", value);
            break;
        default:
            std::snprintf(text, sizeof(text), "0x%lx", value);
            break;
    }
    return text;
}

std::string Write(const ScriptCommand& command, int form) {
    int numbers = 0;
    std::string line = Name(command.verb, numbers);
    for (int i = 0; i < numbers; ++i) {
        line += " " + (TakesBytes(command.verb)
                           ? WriteByte(command.numbers[i], IsKeyWord(command.verb, i), form)
                           : WriteNumber(command.numbers[i], form));
    }
    const char* operations[] = {"open", "write", "read"};
    if (command.verb == Verb::Fail) {
        line += std::string(" ") + operations[static_cast<int>(command.operation)] +
                (command.always ? " always" : " once");
    } else if (command.verb == Verb::Hold) {
        line += std::string(" ") + operations[static_cast<int>(command.operation)];
    }
    if (command.hasText || command.verb == Verb::SomeFunction) {
        line += " " + command.text;
    }
    return line;
}

// The words of a line, as far apart as the C locale's blanks put them.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

void CheckCommand(const std::string& line, const ScriptCommand& command) {
    int numbers = 0;
    Name(command.verb, numbers);
    const std::vector<std::string> words = Words(line);
    Check(words.size() > static_cast<size_t>(numbers), "a command without its numbers");
    for (int i = 0; i < numbers; ++i) {
        const std::string& word = words[1 + i];
        long long value = 0;
        if (TakesBytes(command.verb)) {
            // A name stands for its byte; a number without a sign is the byte itself.
            const bool digitKey = IsKeyWord(command.verb, i) && word.size() == 1;
            if (!digitKey && !word.empty() && std::isdigit(static_cast<unsigned char>(word[0])) &&
                ReadNumber(word, value)) {
                Check(value == command.numbers[i], "a byte read as another");
            }
            Check(command.numbers[i] >= 0 && command.numbers[i] <= 255, "a byte out of range");
            continue;
        }
        Check(ReadNumber(word, value), "a word that is no number read as one");
        Check(value == command.numbers[i], "a number read as another");
    }
    // Only the handset's writes can be held, and only as `hold write`.
    Check(command.verb != Verb::Hold || (words.size() == 2 && words[1] == "write" &&
                                         command.operation == ScriptCommand::Operation::Write),
          "a hold of something other than the writes");
    for (int form = 0; form < 4; ++form) {
        ScriptCommand again;
        std::string reason;
        Check(ReadScriptLine(Write(command, form), again, reason) == ScriptLine::Command,
              "a command written out again is refused");
        Check(Same(command, again), "a command written out again reads as another");
    }
}

bool Readable(const std::string& text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string script(reinterpret_cast<const char*>(data), size);

    // The script as the host reads it; the run refuses one command, as the host refuses
    // ticks without a worker.
    std::vector<ScriptCommand> ran;
    char* errorText = nullptr;
    size_t errorSize = 0;
    std::FILE* errors = open_memstream(&errorText, &errorSize);
    Check(errors != nullptr, "no memory stream");
    std::istringstream input(script);
    const int code = ReadScript(input, errors, [&ran](const ScriptCommand& command) {
        ran.push_back(command);
        return command.verb == Verb::Ticks && command.numbers[0] == 7 ? "refused" : "";
    });
    std::fclose(errors);
    const std::string printed(errorText, errorSize);
    std::free(errorText);

    // The same script a line at a time.
    std::string expected;
    size_t commands = 0;
    size_t start = 0;
    for (int number = 1; start < script.size(); ++number) {
        size_t end = script.find('\n', start);
        end = end == std::string::npos ? script.size() : end;
        std::string line = script.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        ScriptCommand command;
        std::string reason;
        const ScriptLine read = ReadScriptLine(line, command, reason);
        if (read == ScriptLine::Skip) {
            continue;
        }
        if (read == ScriptLine::Command) {
            CheckCommand(line, command);
            Check(commands < ran.size() && Same(ran[commands], command),
                  "a command not handed on as read");
            ++commands;
            if (command.verb == Verb::Ticks && command.numbers[0] == 7) {
                reason = "refused";
            }
        } else {
            Check(!reason.empty() && Readable(reason), "a bad line without a readable reason");
            Check(Words(line) != std::vector<std::string>{"hold", "write"}, "hold write refused");
        }
        if (!reason.empty()) {
            expected = "vk71-host: line " + std::to_string(number) + ": " + reason + "\n";
            break;
        }
    }
    Check(commands == ran.size(), "commands handed on beyond the first bad line");
    Check(code == (expected.empty() ? 0 : 2), "the wrong exit code");
    Check(printed == expected, "the wrong message");
    return 0;
}
