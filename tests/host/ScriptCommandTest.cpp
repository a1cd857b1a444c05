// The stand-in host's script reader, line by line, without a host.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ScriptCommand.h"

namespace {

using Verb = ScriptCommand::Verb;

// The base comes from the prefix alone: "010" is ten, not octal eight, and 0x1F is 1 * 16 + 15 =
// 31. The smallest and largest values are the ends of the signed 32-bit range.
TEST(ScriptCommand, ReadsNumbersAsWritten) {
    const struct {
        const char* label;
        std::string line;
        // The smallest value is spelled -2147483647L - 1 in the table, because 2147483648 does not
        // fit a 32-bit long and so cannot be written first and then negated.
        long value;
    } cases[] = {
        {"decimal", "ring 10", 10},
        {"a leading zero is still decimal", "ring 010", 10},
        {"hex", "ring 0x1F", 31},
        {"hex, capital X", "ring 0X1f", 31},
        {"negative hex", "ring -0x80000000", -2147483647L - 1},
        {"plus sign", "ring +7", 7},
        {"largest", "ring 2147483647", 2147483647L},
    };
    for (const auto& c : cases) {
        ScriptCommand command;
        std::string reason;
        // An ASSERT leaves the whole test, so the rows after a failing one do not run; the label
        // tells which row it was.
        ASSERT_EQ(ReadScriptLine(c.line, command, reason), ScriptLine::Command) << c.label;
        EXPECT_EQ(command.verb, Verb::Ring) << c.label;
        EXPECT_EQ(command.numbers[0], c.value) << c.label;
    }
}

// A person names the key as it is printed on the handset; the raw codes still work.
TEST(ScriptCommand, ReadsKeysAndTheHookByTheirWords) {
    // A single digit is the key as printed, so "key 5" gives 0x09, while the raw code five has to
    // be written 0x05. Two digits are a raw code again: "key 20" gives 20, which is 0x14, the same
    // code that "key #" gives.
    const struct {
        std::string line;
        Verb verb;
        // This is the command's first number, whatever the verb: for the hook rows it holds the
        // hook byte, not a key.
        long key;
        // Only input has a second number. The other rows expect the 0 that a fresh ScriptCommand
        // holds.
        long hook;
    } cases[] = {
        {"key 5", Verb::Key, 0x09, 0},
        {"key 0", Verb::Key, 0x15, 0},
        {"key #", Verb::Key, 0x14, 0},
        {"key *", Verb::Key, 0x16, 0},
        {"key side2", Verb::Key, 0x07, 0},
        {"key none", Verb::Key, 0, 0},
        {"key 0x05", Verb::Key, 0x05, 0},
        {"key 0x0", Verb::Key, 0, 0},
        {"key 20", Verb::Key, 20, 0},
        {"hook lifted", Verb::Hook, 1, 0},
        {"hook on-hook", Verb::Hook, 0, 0},
        {"hook 2", Verb::Hook, 2, 0},
        {"input # lifted", Verb::Input, 0x14, 1},
        {"input none on-hook", Verb::Input, 0, 0},
        {"input 0x02 0", Verb::Input, 0x02, 0},
    };
    for (const auto& c : cases) {
        ScriptCommand command;
        std::string reason;
        ASSERT_EQ(ReadScriptLine(c.line, command, reason), ScriptLine::Command)
            << c.line << ": " << reason;
        EXPECT_EQ(command.verb, c.verb) << c.line;
        EXPECT_EQ(command.numbers[0], c.key) << c.line;
        EXPECT_EQ(command.numbers[1], c.hook) << c.line;
    }
}

TEST(ScriptCommand, ReadsTheHandsetsFailuresAndStalls) {
    using Operation = ScriptCommand::Operation;
    // A row without an operation or a mode of its own expects the defaults, Open and false. Heal
    // therefore shows Open although it names no operation, and hold shows false for always.
    const struct {
        std::string line;
        Verb verb;
        Operation operation;
        bool always;
    } cases[] = {
        {"fail open once", Verb::Fail, Operation::Open, false},
        {"fail write always", Verb::Fail, Operation::Write, true},
        {"fail read once", Verb::Fail, Operation::Read, false},
        {" hold\twrite ", Verb::Hold, Operation::Write, false},
        {"heal", Verb::Heal, Operation::Open, false},
    };
    for (const auto& c : cases) {
        ScriptCommand command;
        std::string reason;
        ASSERT_EQ(ReadScriptLine(c.line, command, reason), ScriptLine::Command) << c.line;
        EXPECT_EQ(command.verb, c.verb) << c.line;
        EXPECT_EQ(command.operation, c.operation) << c.line;
        EXPECT_EQ(command.always, c.always) << c.line;
    }
}

// The reason is compared word for word, so a change to a message, a range or an argument count in
// the reader has to be made here too. The range belongs to the command: wait takes 0 to 600000,
// ring the whole signed 32-bit range.
TEST(ScriptCommand, RefusesWhatIsNoNumberWithAReadableReason) {
    const struct {
        const char* label;
        // This is a std::string and not a char pointer so that a line can hold a NUL. That row
        // passes its length of 8, which counts the NUL and the x after it; without the length the
        // string would end at "ring 1" and be a valid command.
        std::string line;
        std::string reason;
    } cases[] = {
        // Where long has 32 bits, strtol would turn these into the largest long.
        {"beyond 32 bits", "registration 4294967297",
         "'4294967297' is not a number from -2147483648 to 2147483647"},
        {"far beyond", "wait 99999999999999999999999",
         "'99999999999999999999999' is not a number from 0 to 600000"},
        {"a NUL inside", std::string("ring 1\0x", 8),
         "'1\\x00x' is not a number from -2147483648 to 2147483647"},
        {"0x without digits", "ring 0x", "'0x' is not a number from -2147483648 to 2147483647"},
        {"a sign alone", "wait -", "'-' is not a number from 0 to 600000"},
        {"no key", "key zz",
         "'zz' is not a key (0-9 * # side1-side4), none, or a raw code 0x00 to 0xFF"},
        {"a key byte too large", "key 0x100",
         "'0x100' is not a key (0-9 * # side1-side4), none, or a raw code 0x00 to 0xFF"},
        {"a hook byte too large", "input 1 256",
         "'256' is not on-hook, lifted, or a byte 0 to 255"},
        {"a hook word for the key", "input lifted lifted",
         "'lifted' is not a key (0-9 * # side1-side4), none, or a raw code 0x00 to 0xFF"},
        {"bytes a terminal would not show", "frob\xC3\xA9", "unknown command 'frob\\xC3\\xA9'"},
        {"too few words", "call", "'call' takes at least 1 argument"},
        {"too many words", "input 1 2 3", "'input' takes 2 arguments"},
        {"fail's operation", "fail close once", "fail takes open, write or read, not 'close'"},
        {"fail's mode", "fail read twice", "fail takes 'once' or 'always', not 'twice'"},
        {"hold without what", "hold", "'hold' takes 1 argument"},
        {"hold of reads", "hold read", "hold takes write, not 'read'"},
        {"hold write and more", "hold write always", "'hold' takes 1 argument"},
    };
    for (const auto& c : cases) {
        ScriptCommand command;
        std::string reason;
        // Bad lines get EXPECT where the tests of good lines use ASSERT, so one wrong row does not
        // hide the others.
        EXPECT_EQ(ReadScriptLine(c.line, command, reason), ScriptLine::Bad) << c.label;
        EXPECT_EQ(reason, c.reason) << c.label;
    }
}

// The blanks before the text are skipped, but from its first character on it is kept as written,
// inner and trailing blanks included: "call 1  0123  456 " gives "0123  456 ".
TEST(ScriptCommand, ReadsTextsBetweenAnyBlanks) {
    const struct {
        const char* label;
        std::string line;
        // Tells a missing text from a present one. Blanks alone after the number count as missing.
        bool hasText;
        std::string text;
    } cases[] = {
        {"no text", "call 1", false, ""},
        {"trailing blanks are no text", "call 1 \t", false, ""},
        {"a text as written", "call 1  0123  456 ", true, "0123  456 "},
        // Every blank parts words, the same for the words as for the text.
        {"vertical tab and form feed", "call\v1\fnumber\vhere", true, "number\vhere"},
    };
    for (const auto& c : cases) {
        ScriptCommand command;
        std::string reason;
        ASSERT_EQ(ReadScriptLine(c.line, command, reason), ScriptLine::Command) << c.label;
        EXPECT_EQ(command.hasText, c.hasText) << c.label;
        EXPECT_EQ(command.text, c.text) << c.label;
    }
    // This command is filled twice below, so the second text also has to replace the first one
    // completely.
    ScriptCommand command;
    std::string reason;
    ASSERT_EQ(ReadScriptLine("\tsome-function  a\tb", command, reason), ScriptLine::Command);
    EXPECT_EQ(command.text, "a\tb");
    std::string many = "call 1";
    for (int i = 0; i < 2000; ++i) {
        many += " w";
    }
    ASSERT_EQ(ReadScriptLine(many, command, reason), ScriptLine::Command) << reason;
    // The loop adds 2000 times a blank and a w, 4000 characters. The first blank only parts the
    // text from the number, which leaves 3999.
    EXPECT_EQ(command.text.size(), 2000u * 2 - 1);
}

TEST(ScriptCommand, StopsAtTheFirstBadLineWithItsNumber) {
    // Comment and blank lines run nothing but are counted, so the bad line is number 5: a comment,
    // an empty line, connect, blanks, then ring. The carriage returns must not become part of a
    // word, or connect would not be known.
    std::istringstream input("# comment\r\n\r\nconnect\r\n \f\n  ring 08x\nconnect\n");
    std::vector<Verb> ran;
    std::FILE* errors = std::tmpfile();
    ASSERT_NE(errors, nullptr);
    const int code = ReadScript(input, errors, [&ran](const ScriptCommand& command) {
        ran.push_back(command.verb);
        return std::string();
    });
    // ReadScript left the file position behind its message, so without going back to the start the
    // read would find nothing.
    std::rewind(errors);
    char text[200] = {};
    const size_t length = std::fread(text, 1, sizeof(text) - 1, errors);
    std::fclose(errors);
    // The exit code for a bad line is 2, where a script read to its end gives 0.
    EXPECT_EQ(code, 2);
    EXPECT_EQ(std::string(text, length),
              "vk71-host: line 5: '08x' is not a number from -2147483648 to 2147483647\n");
    // The connect before the bad line has already run when the error is found; the one after it
    // must not run.
    EXPECT_EQ(ran, std::vector<Verb>{Verb::Connect});
}

}  // namespace
