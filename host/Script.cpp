/*
 * Runs a script against a Host and prints what comes of it on standard output, one line per event.
 * ReadScript parses a line and hands the command to Runner::Run, which looks up its handler in
 * kCommands; the handler calls the host or the handset. Results from the handlers and events from
 * the host meet in Printer, whose lock keeps lines from different threads whole. A command that
 * cannot run returns as text, which ReadScript reports with the line number, while a handset
 * failure or a Ctrl-C passes through ReadScript as an exception to RunScript, which picks the exit
 * code.
 */
#include "Script.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <istream>
#include <stdexcept>

#include "Interrupt.h"
#include "ScriptCommand.h"

namespace {

// Prints events as they arrive, one line each, from whichever thread.
class Printer final : public HostEvents {
  public:
    explicit Printer(bool hex) : hex(hex) {}

    // A line break inside the message becomes a backslash and an n, so that one event stays one
    // line for whoever reads the output.
    void Log(const std::string& line) override {
        std::string escaped;
        for (char c : line) {
            escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        }
        Print("log " + escaped);
    }

    void Key(int keyCode, int state) override {
        Print("key " + std::to_string(keyCode) + " " + std::to_string(state));
    }

    // The decoder gets the report without its first byte, so the length must be at least 1. The
    // hex form shows the whole report, that first byte included.
    void Report(const VirtualHidBus::Report& report) override {
        std::string line =
            "report " + DescribeReport(DecodeReport(report.bytes + 1, report.length - 1));
        if (hex) {
            line += " hex=";
            // Room for two digits and the closing zero. The digits run together without blanks:
            // the bytes 1 and 10 come out as hex=010A.
            char byte[3];
            for (int i = 0; i < report.length; ++i) {
                std::snprintf(byte, sizeof(byte), "%02X", report.bytes[i]);
                line += byte;
            }
        }
        Print(line);
    }

    // The lock covers the text, its line break and the flush, so lines from the worker and from
    // the script cannot mix. Without the flush, a program reading the output through a pipe would
    // get events late, in blocks.
    void Print(const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

  private:
    // Set in the constructor and not changed afterwards, so Report can read it without the lock.
    bool hex;
    std::mutex lock;
};

// A command that cannot run in the host's present state.
struct BadLine : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Ctrl-C came: the script stops before its next command.
struct ScriptInterrupted {};

// The line was good, but the handset could not carry it out.
struct HandsetFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Carries out one command at a time. It keeps references to the host and the printer and owns
// neither, so both must outlive it. The handlers share one signature, even where the command goes
// unused, so that kCommands can point to them.
class Runner {
  public:
    Runner(Host& host, Printer& out) : host(host), out(out) {}

    // Why the command could not run; empty when it ran.
    std::string Run(const ScriptCommand& command);

  private:
    using Verb = ScriptCommand::Verb;
    using Handler = void (Runner::*)(const ScriptCommand&);
    static const struct Command {
        Verb verb;
        Handler handler;
    } kCommands[];

    // Without a value the line ends after the entry point's name, with no trailing blank: "result
    // SetCallbacks", but "result Connect 0".
    void Result(const std::string& entry, const std::string& value = std::string()) {
        out.Print("result " + entry + (value.empty() ? "" : " " + value));
    }

    // Throws BadLine when there is no handset to control, so the script ends with the line number
    // and code 2. Check relies on this: its argument has already come through here, so it reads
    // host.Handset() without a null test of its own.
    HandsetControl& Handset() {
        if (host.Handset() == nullptr) {
            throw BadLine(
                "the handset commands need the virtual handset or the virtual driver "
                "(--handset wine-driver), not the system's HID access alone");
        }
        return *host.Handset();
    }

    // A handset command that the handset (the virtual driver) did not take.
    void Check(bool done) {
        if (!done) {
            // Run does not catch this type, so it leaves ReadScript as well and ends the script
            // with code 1 instead of 2.
            throw HandsetFailed(host.Handset()->Error());
        }
    }

    void Callbacks(const ScriptCommand&) {
        host.SetCallbacks();
        Result("SetCallbacks");
    }
    void Connect(const ScriptCommand&) {
        // The result is printed before the worker is looked at, so the returned number is in the
        // output even when the script then stops. In real time a worker that did not start does
        // not stop the script here.
        Result("Connect", std::to_string(host.Connect()));
        if (host.VirtualTime() && !host.WorkerStarted()) {
            throw BadLine("the worker did not start");
        }
    }
    void Disconnect(const ScriptCommand&) {
        Result("Disconnect", std::to_string(host.Disconnect()));
    }
    void Registration(const ScriptCommand& c) {
        // The cast loses nothing, since the parser accepts numbers within the range of a 32-bit
        // int.
        const int state = static_cast<int>(c.numbers[0]);
        Result("SetRegistrationState", std::to_string(host.SetRegistrationState(state)));
    }
    void Call(const ScriptCommand& c) {
        const int state = static_cast<int>(c.numbers[0]);
        // A call without text passes null, not an empty string: `call 2` gives null and `call 2
        // hello` gives "hello".
        Result("SetCallState",
               std::to_string(host.SetCallState(state, c.hasText ? c.text.c_str() : nullptr)));
    }
    void RingCommand(const ScriptCommand& c) {
        const int state = static_cast<int>(c.numbers[0]);
        Result("Ring", std::to_string(host.Ring(state)));
    }
    void Capabilities(const ScriptCommand&) {
        // Shows the structure as its first five bytes in memory order. They take 14 characters
        // with the blanks between them, which fits the buffer.
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(host.GetPhoneCapabilities());
        char text[32];
        std::snprintf(text, sizeof(text), "%02X %02X %02X %02X %02X", bytes[0], bytes[1], bytes[2],
                      bytes[3], bytes[4]);
        Result("GetPhoneCapabilities", text);
    }
    void Description(const ScriptCommand&) {
        const PhoneInterfaceDescription d = host.GetPhoneInterfaceDescription();
        Result("GetPhoneInterfaceDescription",
               std::to_string(d.first) + " " + std::to_string(d.second));
    }
    void GetSettings(const ScriptCommand&) {
        PhoneSettings settings{12345};
        const int result = host.GetPhoneSettings(settings);
        Result("GetPhoneSettings",
               std::to_string(result) + " ring=" + std::to_string(settings.ring));
    }
    void SaveSettings(const ScriptCommand& c) {
        PhoneSettings settings{static_cast<int32_t>(c.numbers[0])};
        Result("SavePhoneSettings", std::to_string(host.SavePhoneSettings(settings)));
    }
    void ShowSettings(const ScriptCommand&) {
        Result("ShowSettings", std::to_string(host.ShowSettings()));
    }
    void SomeFunction(const ScriptCommand& c) {
        Result("SomeFunction", std::to_string(host.SomeFunction(c.text.c_str())));
    }
    void KeyCommand(const ScriptCommand& c) {
        // The parser stored this number from a uint8_t, so the cast changes nothing. Handset
        // commands print no result line of their own.
        Check(Handset().SetKey(static_cast<uint8_t>(c.numbers[0])));
    }
    void Hook(const ScriptCommand& c) {
        Check(Handset().SetHook(static_cast<uint8_t>(c.numbers[0])));
    }
    void Input(const ScriptCommand& c) {
        Check(Handset().SendInput(static_cast<uint8_t>(c.numbers[0]),
                                  static_cast<uint8_t>(c.numbers[1])));
    }
    void Unplug(const ScriptCommand&) { Check(Handset().Unplug()); }
    void Plug(const ScriptCommand&) { Check(Handset().Plug()); }
    void Fail(const ScriptCommand& c) {
        // Indexed by the value of ScriptCommand::Operation, so the order here must match the order
        // in that enum.
        const HandsetControl::Operation operations[] = {HandsetControl::Operation::Open,
                                                        HandsetControl::Operation::Write,
                                                        HandsetControl::Operation::Read};
        const HandsetControl::Operation operation = operations[static_cast<int>(c.operation)];
        if (c.always) {
            Check(Handset().FailAlways(operation));
        } else {
            Check(Handset().FailOnce(operation));
        }
    }
    // The command is not looked at because the parser refuses to hold anything but writes.
    void Hold(const ScriptCommand&) { Check(Handset().HoldWrites()); }
    // Failures end before the held writes go, so that the first write after them is not
    // failed by a failure that heal is about to end.
    void Heal(const ScriptCommand&) {
        Check(Handset().StopFailing());
        Check(Handset().ReleaseWrites());
        Handset().Flush();  // what the handset now takes comes before the next command
    }
    void Wait(const ScriptCommand& c) {
        // A Ctrl-C cuts the wait short without an error here; RunScript then finds it through
        // Interrupted(). The parser limits a wait to 600000 ms, which is ten minutes.
        SleepUnlessInterrupted(std::chrono::milliseconds(c.numbers[0]));
    }
    void Ticks(const ScriptCommand& c) {
        // Both conditions are tested before RunTicks, so that the message names what is lacking.
        // The parser has refused negative counts, so the later cast to an unsigned type is exact.
        if (!host.VirtualTime()) {
            throw BadLine("ticks needs --virtual-time");
        }
        if (!host.Connected()) {
            throw BadLine("ticks needs a connected worker");
        }
        if (!host.RunTicks(static_cast<uint64_t>(c.numbers[0]))) {
            throw BadLine("the worker did not run the ticks");
        }
    }

    Host& host;
    Printer& out;
};

// A verb without a row here would do nothing and still count as having run, so a new verb needs
// one. Run does not stop at the first match, so a verb must not be listed twice.
const Runner::Command Runner::kCommands[] = {
    {Verb::Callbacks, &Runner::Callbacks},
    {Verb::Connect, &Runner::Connect},
    {Verb::Disconnect, &Runner::Disconnect},
    {Verb::Registration, &Runner::Registration},
    {Verb::Call, &Runner::Call},
    {Verb::Ring, &Runner::RingCommand},
    {Verb::Capabilities, &Runner::Capabilities},
    {Verb::Description, &Runner::Description},
    {Verb::GetSettings, &Runner::GetSettings},
    {Verb::SaveSettings, &Runner::SaveSettings},
    {Verb::ShowSettings, &Runner::ShowSettings},
    {Verb::SomeFunction, &Runner::SomeFunction},
    {Verb::Key, &Runner::KeyCommand},
    {Verb::Hook, &Runner::Hook},
    {Verb::Input, &Runner::Input},
    {Verb::Unplug, &Runner::Unplug},
    {Verb::Plug, &Runner::Plug},
    {Verb::Fail, &Runner::Fail},
    {Verb::Hold, &Runner::Hold},
    {Verb::Heal, &Runner::Heal},
    {Verb::Wait, &Runner::Wait},
    {Verb::Ticks, &Runner::Ticks},
};

// Turns a BadLine into the text ReadScript prints, and lets HandsetFailed through to RunScript.
std::string Runner::Run(const ScriptCommand& command) {
    try {
        for (const Command& entry : kCommands) {
            if (entry.verb == command.verb) {
                (this->*entry.handler)(command);
            }
        }
    } catch (const BadLine& bad) {
        return bad.what();
    }
    return std::string();
}

}  // namespace

// Returns 0 when the script ran through, 1 for trouble with the handset, 2 for a bad line or a
// plug-in that did not load, and kInterruptedExitCode after a Ctrl-C.
int RunScript(std::istream& input, const ScriptOptions& options) {
    // Must be declared before the host, which reports to it: locals are destroyed in reverse
    // order, so the printer is still there while the host's destructor disconnects.
    Printer out(options.hex);
    Host host(options.host, out);
    if (!host.Loaded()) {
        std::fprintf(stderr, "vk71-host: %s\n", host.LoadError().c_str());
        return 2;
    }
    Runner runner(host, out);
    CatchInterrupts();
    // The host's destructor disconnects after a bad line: nothing is left running.
    try {
        const int code = ReadScript(input, stderr, [&runner](const ScriptCommand& command) {
            // Asked before a command runs, so a command already under way finishes, or is cut
            // short by its own wait, before the script stops.
            if (Interrupted()) {
                throw ScriptInterrupted();
            }
            return runner.Run(command);
        });
        // A Ctrl-C that cut a read of standard input short ends the script as one between
        // commands, also where its handler has yet to run (ThreadSanitizer defers it).
        if (Interrupted() || (!input.good() && errno == EINTR)) {
            throw ScriptInterrupted();
        }
        // ReadScript has already printed the reason. The interrupt is tested first, so a Ctrl-C
        // that came during a command with a bad outcome is reported as an interrupt, not as 2.
        if (code != 0) {
            return code;
        }
    } catch (const HandsetFailed& failed) {
        std::fprintf(stderr, "vk71-host: %s\n", failed.what());
        return 1;
    } catch (const ScriptInterrupted&) {
        // As the live view quits: through Disconnect, in the script's own words.
        if (host.Connected()) {
            // Spelled as the disconnect command prints it, and skipped when the plug-in is not
            // connected, so a script that had already disconnected shows no second result.
            out.Print("result Disconnect " + std::to_string(host.Disconnect()));
        }
        std::fprintf(stderr, "vk71-host: interrupted; the plug-in is disconnected\n");
        return kInterruptedExitCode;
    }
    // Trouble may be noted without a command failing, so a script that ran to its end can still
    // return 1. The handset is null when the host has none to control, hence the first test.
    if (host.Handset() != nullptr && !host.Handset()->Trouble().empty()) {
        std::fprintf(stderr, "vk71-host: %s\n", host.Handset()->Trouble().c_str());
        return 1;
    }
    return 0;
}
