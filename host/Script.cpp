#include "Script.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Prints events as they arrive, one line each, from whichever thread.
class Printer final : public HostEvents {
  public:
    explicit Printer(bool hex) : hex(hex) {}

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

    void Report(const VirtualHandset::Report& report) override {
        std::string line =
            "report " + DescribeReport(DecodeReport(report.bytes + 1, report.length - 1));
        if (hex) {
            line += " hex=";
            char byte[3];
            for (int i = 0; i < report.length; ++i) {
                std::snprintf(byte, sizeof(byte), "%02X", report.bytes[i]);
                line += byte;
            }
        }
        Print(line);
    }

    void Print(const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

  private:
    bool hex;
    std::mutex lock;
};

struct BadLine : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The line was good, but the handset could not carry it out.
struct HandsetFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

long Number(const std::string& word, long low, long high) {
    char* end = nullptr;
    const long value = std::strtol(word.c_str(), &end, 0);
    if (word.empty() || *end != '\0' || value < low || value > high) {
        throw BadLine("'" + word + "' is not a number from " + std::to_string(low) + " to " +
                      std::to_string(high));
    }
    return value;
}

constexpr long kIntMin = -2147483647L - 1;
constexpr long kIntMax = 2147483647L;

// What follows the first n words of text, from its first character that is not a blank.
std::string AfterWords(const std::string& text, size_t n) {
    size_t at = text.find_first_not_of(" \t");
    for (size_t i = 0; i < n && at != std::string::npos; ++i) {
        at = text.find_first_of(" \t", at);
        at = at == std::string::npos ? at : text.find_first_not_of(" \t", at);
    }
    return at == std::string::npos ? std::string() : text.substr(at);
}

struct Line {
    std::string command;
    std::vector<std::string> words;  // the arguments
    std::string rest;                // everything after the command, as written
};

class Runner {
  public:
    Runner(Host& host, Printer& out) : host(host), out(out) {}

    void Run(const Line& line);

  private:
    using Handler = void (Runner::*)(const Line&);
    struct Command {
        const char* name;
        size_t minWords;
        size_t maxWords;
        Handler handler;
    };
    static const Command kCommands[];

    void Result(const std::string& entry, const std::string& value = std::string()) {
        out.Print("result " + entry + (value.empty() ? "" : " " + value));
    }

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
            throw HandsetFailed(host.Handset()->Error());
        }
    }

    void Callbacks(const Line&) {
        host.SetCallbacks();
        Result("SetCallbacks");
    }
    void Connect(const Line&) {
        Result("Connect", std::to_string(host.Connect()));
        if (host.VirtualTime() && !host.WorkerStarted()) {
            throw BadLine("the worker did not start");
        }
    }
    void Disconnect(const Line&) { Result("Disconnect", std::to_string(host.Disconnect())); }
    void Registration(const Line& l) {
        const int state = static_cast<int>(Number(l.words[0], kIntMin, kIntMax));
        Result("SetRegistrationState", std::to_string(host.SetRegistrationState(state)));
    }
    void Call(const Line& l) {
        const int state = static_cast<int>(Number(l.words[0], kIntMin, kIntMax));
        // The text is the rest of the line as written; without one the text is null.
        const bool hasText = l.words.size() > 1;
        const std::string shown = AfterWords(l.rest, 1);
        Result("SetCallState",
               std::to_string(host.SetCallState(state, hasText ? shown.c_str() : nullptr)));
    }
    void RingCommand(const Line& l) {
        const int state = static_cast<int>(Number(l.words[0], kIntMin, kIntMax));
        Result("Ring", std::to_string(host.Ring(state)));
    }
    void Capabilities(const Line&) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(host.GetPhoneCapabilities());
        char text[32];
        std::snprintf(text, sizeof(text), "%02X %02X %02X %02X %02X", bytes[0], bytes[1], bytes[2],
                      bytes[3], bytes[4]);
        Result("GetPhoneCapabilities", text);
    }
    void Description(const Line&) {
        const PhoneInterfaceDescription d = host.GetPhoneInterfaceDescription();
        Result("GetPhoneInterfaceDescription",
               std::to_string(d.first) + " " + std::to_string(d.second));
    }
    void GetSettings(const Line&) {
        PhoneSettings settings{12345};
        const int result = host.GetPhoneSettings(settings);
        Result("GetPhoneSettings",
               std::to_string(result) + " ring=" + std::to_string(settings.ring));
    }
    void SaveSettings(const Line& l) {
        PhoneSettings settings{static_cast<int32_t>(Number(l.words[0], kIntMin, kIntMax))};
        Result("SavePhoneSettings", std::to_string(host.SavePhoneSettings(settings)));
    }
    void ShowSettings(const Line&) { Result("ShowSettings", std::to_string(host.ShowSettings())); }
    void SomeFunction(const Line& l) {
        Result("SomeFunction", std::to_string(host.SomeFunction(AfterWords(l.rest, 0).c_str())));
    }
    void KeyCommand(const Line& l) {
        const auto key = static_cast<uint8_t>(Number(l.words[0], 0, 255));
        Check(Handset().SetKey(key));
    }
    void Hook(const Line& l) {
        const auto hook = static_cast<uint8_t>(Number(l.words[0], 0, 255));
        Check(Handset().SetHook(hook));
    }
    void Input(const Line& l) {
        const auto key = static_cast<uint8_t>(Number(l.words[0], 0, 255));
        const auto hook = static_cast<uint8_t>(Number(l.words[1], 0, 255));
        Check(Handset().SendInput(key, hook));
    }
    void Unplug(const Line&) { Check(Handset().Unplug()); }
    void Plug(const Line&) { Check(Handset().Plug()); }
    void Fail(const Line& l) {
        const struct {
            const char* name;
            HandsetControl::Operation operation;
        } operations[] = {{"open", HandsetControl::Operation::Open},
                          {"write", HandsetControl::Operation::Write},
                          {"read", HandsetControl::Operation::Read}};
        for (const auto& o : operations) {
            if (l.words[0] == o.name) {
                if (l.words[1] == "once") {
                    Check(Handset().FailOnce(o.operation));
                } else if (l.words[1] == "always") {
                    Check(Handset().FailAlways(o.operation));
                } else {
                    throw BadLine("fail takes 'once' or 'always', not '" + l.words[1] + "'");
                }
                return;
            }
        }
        throw BadLine("fail takes open, write or read, not '" + l.words[0] + "'");
    }
    void Heal(const Line&) { Check(Handset().StopFailing()); }
    void Wait(const Line& l) {
        std::this_thread::sleep_for(std::chrono::milliseconds(Number(l.words[0], 0, 600000)));
    }
    void Ticks(const Line& l) {
        if (!host.VirtualTime()) {
            throw BadLine("ticks needs --virtual-time");
        }
        if (!host.Connected()) {
            throw BadLine("ticks needs a connected worker");
        }
        if (!host.RunTicks(static_cast<uint64_t>(Number(l.words[0], 0, 100000000)))) {
            throw BadLine("the worker did not run the ticks");
        }
    }

    Host& host;
    Printer& out;
};

const Runner::Command Runner::kCommands[] = {
    {"callbacks", 0, 0, &Runner::Callbacks},
    {"connect", 0, 0, &Runner::Connect},
    {"disconnect", 0, 0, &Runner::Disconnect},
    {"registration", 1, 1, &Runner::Registration},
    {"call", 1, 1000, &Runner::Call},
    {"ring", 1, 1, &Runner::RingCommand},
    {"capabilities", 0, 0, &Runner::Capabilities},
    {"description", 0, 0, &Runner::Description},
    {"get-settings", 0, 0, &Runner::GetSettings},
    {"save-settings", 1, 1, &Runner::SaveSettings},
    {"show-settings", 0, 0, &Runner::ShowSettings},
    {"some-function", 1, 1000, &Runner::SomeFunction},
    {"key", 1, 1, &Runner::KeyCommand},
    {"hook", 1, 1, &Runner::Hook},
    {"input", 2, 2, &Runner::Input},
    {"unplug", 0, 0, &Runner::Unplug},
    {"plug", 0, 0, &Runner::Plug},
    {"fail", 2, 2, &Runner::Fail},
    {"heal", 0, 0, &Runner::Heal},
    {"wait", 1, 1, &Runner::Wait},
    {"ticks", 1, 1, &Runner::Ticks},
};

void Runner::Run(const Line& line) {
    for (const Command& command : kCommands) {
        if (line.command == command.name) {
            if (line.words.size() < command.minWords || line.words.size() > command.maxWords) {
                throw BadLine("'" + line.command + "' takes " +
                              (command.minWords == command.maxWords
                                   ? std::to_string(command.minWords)
                                   : "at least " + std::to_string(command.minWords)) +
                              " argument" +
                              (command.minWords == 1 && command.maxWords == 1 ? "" : "s"));
            }
            (this->*command.handler)(line);
            return;
        }
    }
    throw BadLine("unknown command '" + line.command + "'");
}

Line Split(const std::string& text) {
    Line line;
    std::istringstream words(text);
    words >> line.command;
    const size_t start = text.find(line.command) + line.command.size();
    line.rest = text.substr(start);
    std::string word;
    while (words >> word) {
        line.words.push_back(word);
    }
    return line;
}

}  // namespace

int RunScript(std::istream& input, const ScriptOptions& options) {
    Printer out(options.hex);
    Host host(options.host, out);
    if (!host.Loaded()) {
        std::fprintf(stderr, "vk71-host: %s\n", host.LoadError().c_str());
        return 2;
    }
    Runner runner(host, out);
    std::string text;
    for (int number = 1; std::getline(input, text); ++number) {
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        const size_t first = text.find_first_not_of(" \t");
        if (first == std::string::npos || text[first] == '#') {
            continue;
        }
        try {
            runner.Run(Split(text.substr(first)));
        } catch (const BadLine& bad) {
            std::fprintf(stderr, "vk71-host: line %d: %s\n", number, bad.what());
            return 2;  // the host's destructor disconnects: nothing is left running
        } catch (const HandsetFailed& failed) {
            std::fprintf(stderr, "vk71-host: line %d: %s\n", number, failed.what());
            return 1;
        }
    }
    if (host.Handset() != nullptr && !host.Handset()->Trouble().empty()) {
        std::fprintf(stderr, "vk71-host: %s\n", host.Handset()->Trouble().c_str());
        return 1;
    }
    return 0;
}
