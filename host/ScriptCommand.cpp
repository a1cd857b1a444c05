#include "ScriptCommand.h"

#include <istream>
#include <vector>

#include "sim/KeyWords.h"

namespace {

using Verb = ScriptCommand::Verb;

// What parts words: the blanks of the C locale, the same for every part of a line.
const char kBlanks[] = " \t\n\v\f\r";

constexpr long kIntMin = -2147483647L - 1;
constexpr long kIntMax = 2147483647L;

constexpr size_t kAnyWords = static_cast<size_t>(-1);  // a text: as many words as it has

struct Syntax {
    const char* name;
    Verb verb;
    size_t minWords;
    size_t maxWords;
    size_t numbers;  // how many of the first words are numbers from low to high
    long low;
    long high;
};

const Syntax kSyntax[] = {
    {"callbacks", Verb::Callbacks, 0, 0, 0, 0, 0},
    {"connect", Verb::Connect, 0, 0, 0, 0, 0},
    {"disconnect", Verb::Disconnect, 0, 0, 0, 0, 0},
    {"registration", Verb::Registration, 1, 1, 1, kIntMin, kIntMax},
    {"call", Verb::Call, 1, kAnyWords, 1, kIntMin, kIntMax},
    {"ring", Verb::Ring, 1, 1, 1, kIntMin, kIntMax},
    {"capabilities", Verb::Capabilities, 0, 0, 0, 0, 0},
    {"description", Verb::Description, 0, 0, 0, 0, 0},
    {"get-settings", Verb::GetSettings, 0, 0, 0, 0, 0},
    {"save-settings", Verb::SaveSettings, 1, 1, 1, kIntMin, kIntMax},
    {"show-settings", Verb::ShowSettings, 0, 0, 0, 0, 0},
    {"some-function", Verb::SomeFunction, 1, kAnyWords, 0, 0, 0},
    {"key", Verb::Key, 1, 1, 0, 0, 0},  // the key and hook bytes: ReadBytes
    {"hook", Verb::Hook, 1, 1, 0, 0, 0},
    {"input", Verb::Input, 2, 2, 0, 0, 0},
    {"unplug", Verb::Unplug, 0, 0, 0, 0, 0},
    {"plug", Verb::Plug, 0, 0, 0, 0, 0},
    {"fail", Verb::Fail, 2, 2, 0, 0, 0},
    {"hold", Verb::Hold, 1, 1, 0, 0, 0},
    {"heal", Verb::Heal, 0, 0, 0, 0, 0},
    {"wait", Verb::Wait, 1, 1, 1, 0, 600000},
    {"ticks", Verb::Ticks, 1, 1, 1, 0, 100000000},
};

// A word of the script as a message quotes it: bytes that a terminal would not show as
// they are, written as \xNN.
std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c >= 0x20 && c <= 0x7E) {
            quoted += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\x%02X", static_cast<unsigned char>(c));
            quoted += escape;
        }
    }
    return quoted + "'";
}

// A number as scripts write them: decimal, or hex after 0x, with an optional sign. Not
// strtol's: it would read a leading 0 as octal, stop at a NUL byte inside the word and,
// where long has 32 bits (Windows), turn a number too large into the largest long.
bool Number(const std::string& word, long low, long high, long& value, std::string& reason) {
    size_t at = word.size() > 1 && (word[0] == '-' || word[0] == '+') ? 1 : 0;
    const bool negative = at == 1 && word[0] == '-';
    int base = 10;
    if (word.compare(at, 2, "0x") == 0 || word.compare(at, 2, "0X") == 0) {
        base = 16;
        at += 2;
    }
    long long magnitude = 0;
    bool digits = at < word.size();
    for (; digits && at < word.size(); ++at) {
        const char c = word[at];
        const int digit = c >= '0' && c <= '9'                 ? c - '0'
                          : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                               : -1;
        digits = digit >= 0;
        // Past 2^40 the word lies outside every command's range; stop growing.
        magnitude = magnitude > (1LL << 40) ? magnitude : magnitude * base + digit;
    }
    const long long number = negative ? -magnitude : magnitude;
    if (!digits || number < low || number > high) {
        reason = Quoted(word) + " is not a number from " + std::to_string(low) + " to " +
                 std::to_string(high);
        return false;
    }
    value = static_cast<long>(number);
    return true;
}

// What follows the first n words of text, from its first character that is not a blank.
std::string AfterWords(const std::string& text, size_t n) {
    size_t at = text.find_first_not_of(kBlanks);
    for (size_t i = 0; i < n && at != std::string::npos; ++i) {
        at = text.find_first_of(kBlanks, at);
        at = at == std::string::npos ? at : text.find_first_not_of(kBlanks, at);
    }
    return at == std::string::npos ? std::string() : text.substr(at);
}

bool ReadFail(const std::vector<std::string>& words, ScriptCommand& command, std::string& reason) {
    const struct {
        const char* name;
        ScriptCommand::Operation operation;
    } operations[] = {{"open", ScriptCommand::Operation::Open},
                      {"write", ScriptCommand::Operation::Write},
                      {"read", ScriptCommand::Operation::Read}};
    for (const auto& o : operations) {
        if (words[0] == o.name) {
            command.operation = o.operation;
            if (words[1] == "once" || words[1] == "always") {
                command.always = words[1] == "always";
                return true;
            }
            reason = "fail takes 'once' or 'always', not " + Quoted(words[1]);
            return false;
        }
    }
    reason = "fail takes open, write or read, not " + Quoted(words[0]);
    return false;
}

// The key byte (key, and input's first word) and the hook byte (hook, and input's second)
// by their words or as numbers.
bool ReadBytes(Verb verb, const std::vector<std::string>& words, ScriptCommand& command,
               std::string& reason) {
    for (size_t i = 0; i < words.size(); ++i) {
        const bool key = verb == Verb::Key || (verb == Verb::Input && i == 0);
        uint8_t byte = 0;
        if (!(key ? ReadKeyWord(words[i], byte) : ReadHookWord(words[i], byte))) {
            reason = Quoted(words[i]) + " is not " + (key ? kKeyWords : kHookWords);
            return false;
        }
        command.numbers[i] = byte;
    }
    return true;
}

}  // namespace

ScriptLine ReadScriptLine(const std::string& line, ScriptCommand& command, std::string& reason) {
    const size_t first = line.find_first_not_of(kBlanks);
    if (first == std::string::npos || line[first] == '#') {
        return ScriptLine::Skip;
    }
    std::vector<std::string> words;
    for (size_t at = first; at != std::string::npos; at = line.find_first_not_of(kBlanks, at)) {
        const size_t end = line.find_first_of(kBlanks, at);
        words.push_back(line.substr(at, end == std::string::npos ? end : end - at));
        at = end;
    }
    const std::string name = words[0];
    words.erase(words.begin());
    const std::string rest = line.substr(first + name.size());

    for (const Syntax& syntax : kSyntax) {
        if (name != syntax.name) {
            continue;
        }
        if (words.size() < syntax.minWords || words.size() > syntax.maxWords) {
            reason = Quoted(name) + " takes " +
                     (syntax.minWords == syntax.maxWords
                          ? std::to_string(syntax.minWords)
                          : "at least " + std::to_string(syntax.minWords)) +
                     " argument" + (syntax.minWords == 1 ? "" : "s");
            return ScriptLine::Bad;
        }
        command = ScriptCommand();
        command.verb = syntax.verb;
        for (size_t i = 0; i < syntax.numbers; ++i) {
            if (!Number(words[i], syntax.low, syntax.high, command.numbers[i], reason)) {
                return ScriptLine::Bad;
            }
        }
        const bool bytes =
            syntax.verb == Verb::Key || syntax.verb == Verb::Hook || syntax.verb == Verb::Input;
        if (bytes && !ReadBytes(syntax.verb, words, command, reason)) {
            return ScriptLine::Bad;
        }
        if (syntax.verb == Verb::Call) {
            // The text is the rest of the line as written; without one the text is null.
            command.hasText = words.size() > 1;
            command.text = AfterWords(rest, 1);
        } else if (syntax.verb == Verb::SomeFunction) {
            command.text = AfterWords(rest, 0);
        } else if (syntax.verb == Verb::Fail && !ReadFail(words, command, reason)) {
            return ScriptLine::Bad;
        } else if (syntax.verb == Verb::Hold) {
            // Only writes are held: a read the handset leaves unanswered is its ordinary
            // silence, and fail already makes an opening or a read fail.
            if (words[0] != "write") {
                reason = "hold takes write, not " + Quoted(words[0]);
                return ScriptLine::Bad;
            }
            command.operation = ScriptCommand::Operation::Write;
        }
        return ScriptLine::Command;
    }
    reason = "unknown command " + Quoted(name);
    return ScriptLine::Bad;
}

int ReadScript(std::istream& input, std::FILE* errors,
               const std::function<std::string(const ScriptCommand&)>& run) {
    std::string text;
    for (int number = 1; std::getline(input, text); ++number) {
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        ScriptCommand command;
        std::string reason;
        const ScriptLine line = ReadScriptLine(text, command, reason);
        if (line == ScriptLine::Skip) {
            continue;
        }
        if (line == ScriptLine::Command) {
            reason = run(command);
        }
        if (!reason.empty()) {
            std::fprintf(errors, "vk71-host: line %d: %s\n", number, reason.c_str());
            return 2;
        }
    }
    return 0;
}
