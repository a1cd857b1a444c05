#include "SelfTest.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "HidSurvey.h"
#include "Interrupt.h"
#include "SelfTestReport.h"
#include "core/PlatformTime.h"
#include "worker/HandsetProtocol.h"
#include "worker/Schedule.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Long enough for a person to look and find the key, short enough that the whole walk
// stays near a minute.
constexpr int kAnswerSeconds = 20;
// For each next key, and for each move of the hook.
constexpr int kKeySeconds = 15;
constexpr int kHookSeconds = 15;
// The worker tries to open the handset on its first tick, right after Connect, and
// again every open interval: a handset plugged in meanwhile is found at the second try,
// which a second more leaves time for.
constexpr int kOpeningSeconds =
    static_cast<int>(schedule::kOpenEveryTicks * schedule::kTickSleepMs / 1000) + 1;
// Each number of the digit sweep stays this long on the LCD.
constexpr milliseconds kSweepStep(800);
constexpr milliseconds kRingTime(2000);

constexpr int kSteps = 7;
constexpr char kIndent[] = "      ";

// What the plug-in tells the host, for the self-test's own thread: key events queued,
// log lines printed as they come, and whether the handset was opened or lost.
class SelfTestEvents final : public HostEvents {
  public:
    struct KeyEvent {
        int keyCode;
        int state;
    };

    void Print(const std::string& line) {
        std::lock_guard<std::mutex> guard(printing);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    void Log(const std::string& line) override {
        // The key and hook lines come back as the steps tick the keys off.
        if (line.rfind("Update buttons", 0) != 0 && line.rfind("Update hook", 0) != 0) {
            Print(std::string(kIndent) + "plug-in: " + line);
        }
        std::lock_guard<std::mutex> guard(lock);
        if (line == "VK-71 connected") {
            opened = true;
        } else if (line.rfind("Error opening VK-71", 0) == 0) {
            openingFailure = line;
            if (opened) {
                lost = line;
            }
        } else if (line.rfind("VK-71: error", 0) == 0 && lost.empty()) {
            lost = line;
        }
        changed.notify_all();
    }

    void Key(int keyCode, int state) override {
        std::lock_guard<std::mutex> guard(lock);
        keys.push_back(KeyEvent{keyCode, state});
        changed.notify_all();
    }

    // No virtual handset here: the system's HID access reaches the handset itself.
    void Report(const VirtualHidBus::Report&) override {}

    // Waits until the plug-in has opened the handset, at most until deadline (a failed
    // try is not the end: it tries again); true when it opened it. failure: the
    // plug-in's last line of a failed try, if any.
    bool WaitForOpening(SteadyClock::time_point deadline, std::string& failure) {
        std::unique_lock<std::mutex> guard(lock);
        WaitUntil(guard, deadline, [this] { return opened; });
        failure = openingFailure;
        return opened;
    }

    // The next key event, if one comes before deadline and the handset is not lost.
    bool NextKey(SteadyClock::time_point deadline, KeyEvent& event) {
        std::unique_lock<std::mutex> guard(lock);
        if (!WaitUntil(guard, deadline, [this] { return !keys.empty() || !lost.empty(); }) ||
            keys.empty()) {
            return false;
        }
        event = keys.front();
        keys.pop_front();
        return true;
    }

    // Takes the key events so far, to be passed over: what was pressed before a
    // question is no answer.
    std::deque<KeyEvent> TakeKeys() {
        std::lock_guard<std::mutex> guard(lock);
        std::deque<KeyEvent> taken;
        taken.swap(keys);
        return taken;
    }

    // The plug-in's line when it lost the handset after opening it; empty while it has it.
    std::string Lost() {
        std::lock_guard<std::mutex> guard(lock);
        return lost;
    }

  private:
    // As condition_variable::wait_until, but given up when an interrupt comes, which no
    // handler can notify: the wait looks for it every 100 ms.
    template <typename Predicate>
    bool WaitUntil(std::unique_lock<std::mutex>& guard, SteadyClock::time_point deadline,
                   Predicate done) {
        while (!done() && !Interrupted() && SteadyClock::now() < deadline) {
            changed.wait_until(guard, std::min(deadline, SteadyClock::now() + milliseconds(100)));
        }
        return done();
    }

    std::mutex printing;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<KeyEvent> keys;
    bool opened = false;
    std::string openingFailure;
    std::string lost;
};

class SelfTest {
  public:
    explicit SelfTest(const HostOptions& options) : options(options), host(options, events) {}

    int Run() {
        if (!host.Loaded()) {
            std::fprintf(stderr, "vk71-host: %s\n", host.LoadError().c_str());
            return 2;
        }
        events.Print("VK-71 self-test, " +
                     (options.pluginPath.empty()
                          ? std::string("with the plug-in built into vk71-host")
                          : "with the plug-in " + options.pluginPath));
        events.Print("Answer on the handset: # for yes, * for no.");
        CatchInterrupts();
        if (Found()) {
            for (void (SelfTest::*next)() :
                 {&SelfTest::Segments, &SelfTest::Digits, &SelfTest::Clock, &SelfTest::Ringer,
                  &SelfTest::Keys, &SelfTest::Hook}) {
                if (Interrupted()) {
                    break;
                }
                (this->*next)();
            }
        }
        host.Disconnect();
        if (Interrupted()) {
            // The step under way has no verdict: the person stopped it.
            events.Print("VK-71 self-test: STOPPED at step " + std::to_string(step) + " of " +
                         std::to_string(kSteps) + " by an interrupt; the plug-in is disconnected");
            return kInterruptedExitCode;
        }
        events.Print(Verdict(results));
        return VerdictExitCode(results);
    }

  private:
    void Heading(const std::string& text) {
        events.Print("[" + std::to_string(++step) + "/" + std::to_string(kSteps) + "] " + text);
    }

    void Say(const std::string& text) { events.Print(kIndent + text); }

    void Result(const std::string& name, bool passed, const std::string& failure = std::string()) {
        Say(passed ? "ok" : "FAILED: " + failure);
        results.push_back(StepResult{name, passed, failure});
    }

    // False, with the step failed, when the plug-in has lost the handset: the steps
    // after it cannot be done.
    bool StillThere(const std::string& name) {
        const std::string lost = events.Lost();
        if (lost.empty()) {
            return true;
        }
        if (results.empty() || results.back().name != name) {
            Result(name, false, "the handset was lost (" + lost + ")");
        }
        return false;
    }

    bool Found() {
        Heading("Looking for the handset");
        host.SetCallbacks();
        host.Connect();
        Say("(up to " + std::to_string(kOpeningSeconds) + " s for the plug-in to open it)");
        std::string failure;
        if (events.WaitForOpening(SteadyClock::now() + seconds(kOpeningSeconds), failure)) {
            Result("handset", true);
            return true;
        }
        if (Interrupted()) {
            return false;
        }
        std::string why = DescribeSearch(SurveyHidDevices());
        if (failure.empty()) {
            why += "; the plug-in said nothing of it in " + std::to_string(kOpeningSeconds) + " s";
        }
        Result("handset", false, "not found (" + why + ")");
        Say("Plug the handset in (or in again), wait a few seconds, and run the self-test again.");
        return false;
    }

    // Passes over the key events so far, as far as the presses are concerned.
    void ForgetKeys() {
        for (const SelfTestEvents::KeyEvent& event : events.TakeKeys()) {
            presses.Counts(event.keyCode, event.state);
        }
    }

    // The next key the person presses, if one comes before deadline.
    bool NextPress(SteadyClock::time_point deadline, int& keyCode) {
        SelfTestEvents::KeyEvent event{};
        while (events.NextKey(deadline, event)) {
            if (presses.Counts(event.keyCode, event.state)) {
                keyCode = event.keyCode;
                return true;
            }
        }
        return false;
    }

    // Asks the person: # passes the step; *, or no answer in time, fails it.
    void Ask(const std::string& name, const std::string& question) {
        if (!StillThere(name)) {
            return;
        }
        Say(question + " Press # for yes, * for no (" + std::to_string(kAnswerSeconds) + " s).");
        ForgetKeys();
        const SteadyClock::time_point deadline = SteadyClock::now() + seconds(kAnswerSeconds);
        Answer answer = Answer::None;
        int keyCode = 0;
        while (answer == Answer::None && NextPress(deadline, keyCode)) {
            answer = AnswerOf(keyCode);
        }
        if (!StillThere(name)) {
            return;
        }
        if (answer == Answer::None) {
            Result(name, false, "no answer in " + std::to_string(kAnswerSeconds) + " s");
        } else {
            Result(name, answer == Answer::Yes, "answered no");
        }
    }

    void Segments() {
        Heading(
            "Every segment: 8888888888 on the number line, the registered and number marks lit.");
        Say("(The date line shows only the clock: it comes in step 4.)");
        host.SetRegistrationState(1);
        host.SetCallState(1, "8888888888");
        Ask("segments", "Is every segment of the number line lit, and both marks?");
    }

    void Digits() {
        Heading("Each digit in every position: 0 to 9 step along the number line.");
        for (const std::string& text : DigitSweep()) {
            if (!events.Lost().empty()) {
                break;
            }
            Say(text);
            host.SetCallState(1, text.c_str());
            if (!SleepUnlessInterrupted(kSweepStep)) {
                return;
            }
        }
        Ask("digits", "Did each position show the digits 0 to 9 in turn, each one whole?");
    }

    void Clock() {
        host.SetCallState(0, "");
        std::tm now{};
        if (CurrentLocalTime(now)) {
            Heading("The clock: the LCD should show " + DescribeClock(now) + ".");
        } else {
            Heading("The clock: the LCD should show the date, the time and the weekday.");
        }
        Ask("clock", "Does it show the date, the running time and the weekday?");
    }

    void Ringer() {
        Heading("The ringer: a short ring.");
        host.Ring(1);
        const bool rang = SleepUnlessInterrupted(kRingTime);
        host.Ring(0);
        if (!rang) {
            return;
        }
        Ask("ringer", "Did the handset ring?");
    }

    void Keys() {
        Heading("The keys: press each key once, 0 to 9, * and #, and the four side keys.");
        if (!StillThere("keys")) {
            return;
        }
        Say("(" + std::to_string(kKeySeconds) + " s for each next key)");
        ForgetKeys();
        KeyChecklist checklist;
        const int total = static_cast<int>(KeyChecklist::Keys().size());
        SteadyClock::time_point deadline = SteadyClock::now() + seconds(kKeySeconds);
        int keyCode = 0;
        while (!checklist.Complete() && NextPress(deadline, keyCode)) {
            if (checklist.Tick(keyCode)) {
                Say("got " + KeyChecklist::NameOf(keyCode) + " (" +
                    std::to_string(checklist.Ticked()) + " of " + std::to_string(total) + ")");
                deadline = SteadyClock::now() + seconds(kKeySeconds);
            }
        }
        if (!StillThere("keys")) {
            return;
        }
        std::string missing;
        for (const std::string& name : checklist.Missing()) {
            missing += (missing.empty() ? "" : ", ") + name;
        }
        Result("keys", checklist.Complete(),
               std::to_string(total - checklist.Ticked()) + " of " + std::to_string(total) +
                   " never came (" + missing + ")");
    }

    void Hook() {
        Heading("The hook: lift the handset and put it back.");
        if (!StillThere("hook")) {
            return;
        }
        Say("(" + std::to_string(kHookSeconds) + " s for each move)");
        ForgetKeys();
        bool lifted = false;
        bool replaced = false;
        SteadyClock::time_point deadline = SteadyClock::now() + seconds(kHookSeconds);
        SelfTestEvents::KeyEvent event{};
        while (!(lifted && replaced) && events.NextKey(deadline, event)) {
            if (event.keyCode != static_cast<int>(handset::HostKeyCode::Hook)) {
                continue;
            }
            bool& move = event.state == handset::kHookLifted ? lifted : replaced;
            if (!move) {
                move = true;
                Say(event.state == handset::kHookLifted ? "got lifted" : "got put back");
                deadline = SteadyClock::now() + seconds(kHookSeconds);
            }
        }
        if (!StillThere("hook")) {
            return;
        }
        Result("hook", lifted && replaced,
               !lifted && !replaced ? "neither lifting nor putting back came"
                                    : (lifted ? "putting back never came" : "lifting never came"));
    }

    HostOptions options;
    SelfTestEvents events;
    Host host;
    KeyPresses presses;
    std::vector<StepResult> results;
    int step = 0;
};

}  // namespace

int RunSelfTest(const HostOptions& options) {
    HostOptions own = options;
    // The self-test is for the system's HID access: the linked-in code gets it too.
    own.realHid = true;
    own.virtualTime = false;
    SelfTest selfTest(own);
    return selfTest.Run();
}
