#include "ScriptCommand.h"

#include <cstdlib>
#include <istream>
#include <sstream>
#include <vector>

namespace {

using Verb = ScriptCommand::Verb;

constexpr long kIntMin = -2147483647L - 1;
constexpr long kIntMax = 2147483647L;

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
    {"call", Verb::Call, 1, 1000, 1, kIntMin, kIntMax},
    {"ring", Verb::Ring, 1, 1, 1, kIntMin, kIntMax},
    {"capabilities", Verb::Capabilities, 0, 0, 0, 0, 0},
    {"description", Verb::Description, 0, 0, 0, 0, 0},
    {"get-settings", Verb::GetSettings, 0, 0, 0, 0, 0},
    {"save-settings", Verb::SaveSettings, 1, 1, 1, kIntMin, kIntMax},
    {"show-settings", Verb::ShowSettings, 0, 0, 0, 0, 0},
    {"some-function", Verb::SomeFunction, 1, 1000, 0, 0, 0},
    {"key", Verb::Key, 1, 1, 1, 0, 255},
    {"hook", Verb::Hook, 1, 1, 1, 0, 255},
    {"input", Verb::Input, 2, 2, 2, 0, 255},
    {"unplug", Verb::Unplug, 0, 0, 0, 0, 0},
    {"plug", Verb::Plug, 0, 0, 0, 0, 0},
    {"fail", Verb::Fail, 2, 2, 0, 0, 0},
    {"heal", Verb::Heal, 0, 0, 0, 0, 0},
    {"wait", Verb::Wait, 1, 1, 1, 0, 600000},
    {"ticks", Verb::Ticks, 1, 1, 1, 0, 100000000},
};

bool Number(const std::string& word, long low, long high, long& value, std::string& reason) {
    char* end = nullptr;
    value = std::strtol(word.c_str(), &end, 0);
    if (word.empty() || *end != '\0' || value < low || value > high) {
        reason = "'" + word + "' is not a number from " + std::to_string(low) + " to " +
                 std::to_string(high);
        return false;
    }
    return true;
}

// What follows the first n words of text, from its first character that is not a blank.
std::string AfterWords(const std::string& text, size_t n) {
    size_t at = text.find_first_not_of(" \t");
    for (size_t i = 0; i < n && at != std::string::npos; ++i) {
        at = text.find_first_of(" \t", at);
        at = at == std::string::npos ? at : text.find_first_not_of(" \t", at);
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
            reason = "fail takes 'once' or 'always', not '" + words[1] + "'";
            return false;
        }
    }
    reason = "fail takes open, write or read, not '" + words[0] + "'";
    return false;
}

}  // namespace

ScriptLine ReadScriptLine(const std::string& line, ScriptCommand& command, std::string& reason) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') {
        return ScriptLine::Skip;
    }
    const std::string text = line.substr(first);
    std::istringstream split(text);
    std::string name;
    split >> name;
    const std::string rest = text.substr(text.find(name) + name.size());
    std::vector<std::string> words;
    std::string word;
    while (split >> word) {
        words.push_back(word);
    }

    for (const Syntax& syntax : kSyntax) {
        if (name != syntax.name) {
            continue;
        }
        if (words.size() < syntax.minWords || words.size() > syntax.maxWords) {
            reason = "'" + name + "' takes " +
                     (syntax.minWords == syntax.maxWords
                          ? std::to_string(syntax.minWords)
                          : "at least " + std::to_string(syntax.minWords)) +
                     " argument" + (syntax.minWords == 1 && syntax.maxWords == 1 ? "" : "s");
            return ScriptLine::Bad;
        }
        command = ScriptCommand();
        command.verb = syntax.verb;
        for (size_t i = 0; i < syntax.numbers; ++i) {
            if (!Number(words[i], syntax.low, syntax.high, command.numbers[i], reason)) {
                return ScriptLine::Bad;
            }
        }
        if (syntax.verb == Verb::Call) {
            // The text is the rest of the line as written; without one the text is null.
            command.hasText = words.size() > 1;
            command.text = AfterWords(rest, 1);
        } else if (syntax.verb == Verb::SomeFunction) {
            command.text = AfterWords(rest, 0);
        } else if (syntax.verb == Verb::Fail && !ReadFail(words, command, reason)) {
            return ScriptLine::Bad;
        }
        return ScriptLine::Command;
    }
    reason = "unknown command '" + name + "'";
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
