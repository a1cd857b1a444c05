// A live session written down as a script.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ScriptCommand.h"
#include "host/Recorder.h"

namespace {

// These tests feed timed commands, notes and handset reports to a Recorder and compare the whole
// text it wrote to a stream with the expected script. Times and tick counts go in as running
// totals and come out as differences, a "wait" line for time and a "# ticks" comment for ticks,
// placed before the command they lead up to. Notes and reports become comment lines, so a replay
// passes over them. One test closes the loop by reading a recording back through ReadScript.
const char kHeader[] =
    "# A session of vk71-host's live view; replay it with vk71-host --script FILE.\n";

TEST(Recorder, WritesTheCommandsWithTheTimeAndTheTicksBetweenThem) {
    std::ostringstream out;
    Recorder recorder(out, "vk71-host --script FILE");
    recorder.Command(0, 0, "callbacks");
    // The clock stands at 2 and the previous command at 0, so "wait 2" precedes connect. The tick
    // total has not moved, so no ticks line is written.
    recorder.Command(2, 0, "connect");
    recorder.Command(40, 0, "input 0 0");
    recorder.Note("log VK-71 connected");
    recorder.Command(1540, 11, "registration 1");
    // Time and ticks equal those of the command before, so neither a wait nor a ticks line comes
    // between the two.
    recorder.Command(1540, 11, "call 1 0123456789");
    recorder.Command(3000, 20, "hook 1");
    EXPECT_EQ(out.str(), std::string(kHeader) +
                             "callbacks\n"
                             "wait 2\n"
                             "connect\n"
                             "wait 38\n"
                             "input 0 0\n"
                             "# log VK-71 connected\n"
                             // connect in virtual time has run the first tick already
                             "# ticks 10\n"
                             "wait 1500\n"
                             "registration 1\n"
                             "call 1 0123456789\n"
                             "# ticks 9\n"
                             "wait 1460\n"
                             "hook 1\n");
}

TEST(Recorder, WritesNoTicksWhenTheyAreNotKnown) {
    std::ostringstream out;
    Recorder recorder(out, "vk71-host --script FILE");
    // A tick total of -1 means unknown. The wait of 500 is still written, but no "# ticks" line.
    recorder.Command(0, -1, "connect");
    recorder.Command(500, -1, "ring 1");
    EXPECT_EQ(out.str(), std::string(kHeader) + "connect\nwait 500\nring 1\n");
}

TEST(Recorder, WritesAHoldOfTheWritesAndItsEndAsAReplayReadsThem) {
    std::ostringstream out;
    Recorder recorder(out, "vk71-host --script FILE");
    recorder.Command(0, 0, "connect");
    // The total goes from 0 to 2 here, yet "# ticks 1" is expected, because the first tick after
    // connect is taken off. The next difference is written in full: 9 - 2 = 7.
    recorder.Command(100, 2, Recorder::HoldLine(true));
    recorder.Note("log VK-71: error updating, Timeout");
    recorder.Command(2100, 9, Recorder::HoldLine(false));
    EXPECT_EQ(out.str(), std::string(kHeader) +
                             "connect\n"
                             "# ticks 1\n"
                             "wait 100\n"
                             "hold write\n"
                             "# log VK-71: error updating, Timeout\n"
                             "# ticks 7\n"
                             "wait 2000\n"
                             "heal\n");

    // Five commands are expected from the eight lines after the header: the comment lines, the log
    // note among them, never reach the callback.
    std::istringstream replay(out.str());
    std::vector<ScriptCommand::Verb> verbs;
    std::vector<ScriptCommand::Operation> operations;
    std::FILE* errors = std::tmpfile();
    ASSERT_NE(errors, nullptr);
    const int code = ReadScript(replay, errors, [&](const ScriptCommand& command) {
        verbs.push_back(command.verb);
        operations.push_back(command.operation);
        // An empty string tells ReadScript that the command went well, so it reads on; the exit
        // code 0 below depends on it.
        return std::string();
    });
    std::fclose(errors);
    EXPECT_EQ(code, 0);
    using Verb = ScriptCommand::Verb;
    EXPECT_EQ(verbs,
              (std::vector<Verb>{Verb::Connect, Verb::Wait, Verb::Hold, Verb::Wait, Verb::Heal}));
    // Index 2 is the hold, after connect and the wait of 100.
    EXPECT_EQ(operations[2], ScriptCommand::Operation::Write);
}

// Builds a display report with a blank date. Either the number mark or both clock marks are lit,
// and that is what sets a dialled text apart from the running clock.
HandsetView Display(const std::string& digits, bool clock = false) {
    HandsetView view;
    view.kind = HandsetView::Kind::Display;
    view.date = "     ";
    view.digits = digits;
    view.numberShown = !clock;
    view.clockMark1 = clock;
    view.clockMark2 = clock;
    return view;
}

// Seven reports leave four lines: both clock displays and the repeated "12" write nothing. The
// ring report between two texts is written as its own line.
TEST(Recorder, NotesReportsButNotTheClockNorARedrawnText) {
    std::ostringstream out;
    Recorder recorder(out, "vk71-host --script FILE");
    HandsetView ring;
    ring.kind = HandsetView::Kind::Ring;
    ring.ringerOn = true;
    recorder.NoteReport(Display("    090507", true));
    recorder.NoteReport(Display("12        "));
    recorder.NoteReport(Display("12        "));
    recorder.NoteReport(ring);
    recorder.NoteReport(Display("123       "));
    recorder.NoteReport(Display("    090508", true));
    recorder.NoteReport(Display("123       "));  // the same text, after the clock: drawn anew
    EXPECT_EQ(out.str(), std::string(kHeader) +
                             "# report display date='     ' digits='12        ' lit=number\n"
                             "# report ring on\n"
                             "# report display date='     ' digits='123       ' lit=number\n"
                             "# report display date='     ' digits='123       ' lit=number\n");
}

}  // namespace
