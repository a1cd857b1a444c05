// The stand-in host's script language, read apart from running it: a line becomes the
// command it names with its arguments checked, with no host and no worker involved.
#pragma once

#include <cstdio>
#include <functional>
#include <iosfwd>
#include <string>

struct ScriptCommand {
    enum class Verb {
        Callbacks,
        Connect,
        Disconnect,
        Registration,
        Call,
        Ring,
        Capabilities,
        Description,
        GetSettings,
        SaveSettings,
        ShowSettings,
        SomeFunction,
        Key,
        Hook,
        Input,
        Unplug,
        Plug,
        Fail,
        Hold,
        Heal,
        Wait,
        Ticks,
    };
    // The handset operation that fail makes fail, or that hold holds (writes only).
    enum class Operation { Open, Write, Read };

    Verb verb = Verb::Callbacks;
    long numbers[2] = {0, 0};  // the numeric arguments, each within its command's range
    bool hasText = false;      // call: a text follows the state (without one it is null)
    std::string text;          // call and some-function: the text as written
    Operation operation = Operation::Open;  // fail and hold
    bool always = false;                    // fail: every time, not only the next
};

enum class ScriptLine { Command, Skip, Bad };

// Reads one line of a script, given without its line end: Command, Skip for a blank
// line or a comment, or Bad with the reason in reason (printable ASCII only).
ScriptLine ReadScriptLine(const std::string& line, ScriptCommand& command, std::string& reason);

// Reads input a line at a time and hands each command to run, which returns why it could
// not run it (empty when it ran). At the first bad line or refused command, prints
// "vk71-host: line N: REASON" on errors and returns 2; at the end of the input, 0.
int ReadScript(std::istream& input, std::FILE* errors,
               const std::function<std::string(const ScriptCommand&)>& run);
