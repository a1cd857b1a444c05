#include "LiveView.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LcdPicture.h"
#include "Recorder.h"
#include "Softphone.h"
#include "Terminal.h"
#include "worker/HandsetProtocol.h"
#include "worker/Keypad.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// What the plug-in has told the host and the handset, for drawing.
class LiveModel final : public HostEvents {
  public:
    // What reached the host and the handset, in the order it came, for a recording.
    struct Note {
        std::string event;  // "key 12 0", "log ..."; empty for a report
        HandsetView report;
    };

    // Keeps notes from now on, for TakeNotes.
    void KeepNotes() {
        std::lock_guard<std::mutex> guard(lock);
        keepNotes = true;
    }

    std::vector<Note> TakeNotes() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Note> taken(notes.begin(), notes.end());
        notes.clear();
        return taken;
    }

    void Log(const std::string& line) override {
        Add("log  " + line);
        Keep(Note{"log " + line, HandsetView()});
        if (line == "VK-71 connected") {
            std::lock_guard<std::mutex> guard(lock);
            opened = true;
        }
    }

    // What the host itself has to say, such as a handset command that failed.
    void HostLine(const std::string& line) { Add("host " + line); }

    // Whether the plug-in has opened the handset since the last call.
    bool TakeOpened() {
        std::lock_guard<std::mutex> guard(lock);
        const bool was = opened;
        opened = false;
        return was;
    }
    void Key(int keyCode, int state) override {
        const char* meaning = keyCode == static_cast<int>(handset::HostKeyCode::Hook)
                                  ? (state == 0 ? "hook lifted" : "hook replaced")
                                  : (state != 0 ? "pressed" : "released");
        Add("key  " + std::to_string(keyCode) + " state " + std::to_string(state) + " (" + meaning +
            ")");
        Keep(Note{"key " + std::to_string(keyCode) + " " + std::to_string(state), HandsetView()});
        std::lock_guard<std::mutex> guard(lock);
        keys.push_back(KeyEvent{keyCode, state});
    }
    void Report(const VirtualHandset::Report& report) override {
        const HandsetView view = DecodeReport(report.bytes + 1, report.length - 1);
        Keep(Note{std::string(), view});
        std::lock_guard<std::mutex> guard(lock);
        if (view.kind == HandsetView::Kind::Display) {
            lcd = view;
            haveFrame = true;
        } else if (view.kind == HandsetView::Kind::Ring) {
            ringing = view.ringerOn;
        }
    }

    struct Snapshot {
        HandsetView lcd;
        bool haveFrame;
        bool ringing;
        std::deque<std::string> feed;
    };
    Snapshot Take() {
        std::lock_guard<std::mutex> guard(lock);
        return Snapshot{lcd, haveFrame, ringing, feed};
    }

    // The key events that arrived since the last call, for the host's own thread: the
    // softphone answers them there rather than inside the plug-in's callback.
    struct KeyEvent {
        int keyCode;
        int state;
    };
    std::vector<KeyEvent> TakeKeys() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<KeyEvent> taken(keys.begin(), keys.end());
        keys.clear();
        return taken;
    }

  private:
    void Keep(const Note& note) {
        std::lock_guard<std::mutex> guard(lock);
        if (keepNotes) {
            notes.push_back(note);
        }
    }

    void Add(const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        feed.push_back(line);
        while (feed.size() > 200) {
            feed.pop_front();
        }
    }

    std::mutex lock;
    HandsetView lcd;  // dark until the first frame arrives
    bool haveFrame = false;
    bool ringing = false;
    std::deque<std::string> feed;
    std::deque<KeyEvent> keys;
    bool opened = false;
    bool keepNotes = false;
    std::deque<Note> notes;
};

// The handset's own state: the hook and the USB cable.
struct HandsetSide {
    bool lifted = false;
    bool plugged = true;
    uint8_t heldKey = 0;
    SteadyClock::time_point releaseAt;
};

constexpr char kCallerNumber[] = "0123456789";

constexpr char kKeysLine[] =
    "keys 0-9 * # z x c v | h hook | i call | a answer | e hang up | ? help | q quit";

constexpr const char* kHelp[] = {
    "Keys (the host answers the handset as a softphone would)",
    "  0-9 * #   the handset's keys, released a moment later; with no call on, digits",
    "            dial a number, and # (handset lifted) or lifting the handset calls it",
    "  z x c v   the handset's other four keys (host key codes 13 to 16)",
    "  h         lift the handset (answers a ringing call) or replace it (hangs up)",
    "  i a e     an incoming call that rings; answer (ringer off); hang up",
    "  r         registration on or off",
    "  u         unplug or plug in the handset's USB cable",
    "  ?         these keys, or the log again     q  quit (the host calls Disconnect)",
};

// Keyboard keys for the handset's keys, by the host key code each one sends.
struct KeyboardKey {
    int ch;
    int hostKey;
};
constexpr KeyboardKey kKeyboard[] = {
    {'0', 0}, {'1', 1}, {'2', 2},  {'3', 3},  {'4', 4},  {'5', 5},  {'6', 6},  {'7', 7},
    {'8', 8}, {'9', 9}, {'*', 10}, {'#', 11}, {'z', 13}, {'x', 14}, {'c', 15}, {'v', 16},
};

uint8_t RawCodeFor(int hostKey) {
    for (int raw = 1; raw < 0x17; ++raw) {
        if (HostKeyCode(static_cast<uint8_t>(raw)) == hostKey) {
            return static_cast<uint8_t>(raw);
        }
    }
    return 0;
}

// Rows of the view, laid out for an 80 by 24 terminal.
constexpr int kLcdRow = 2;
constexpr int kHostRow = 10;
constexpr int kFeedRow = 13;
constexpr int kIndent = 2;

class LiveView {
  public:
    LiveView(const HostOptions& options, const LiveViewOptions& view)
        : host(options, model),
          options(options),
          tour(view.tour),
          recordPath(view.recordPath),
          start(SteadyClock::now()) {}

    int Run() {
        if (!host.Loaded()) {
            std::fprintf(stderr, "vk71-host: %s\n", host.LoadError().c_str());
            return 2;
        }
        std::ofstream recording;
        if (!recordPath.empty()) {
            recording.open(recordPath);
            if (!recording) {
                std::fprintf(stderr, "vk71-host: cannot write '%s'\n", recordPath.c_str());
                return 2;
            }
            std::string replay = "vk71-host";
            if (!options.pluginPath.empty()) {
                replay += " --plugin " + options.pluginPath;
            } else if (options.realHid) {
                replay += " --real-hid";
            }
            if (options.handset == HandsetKind::WineDriver) {
                replay += " --handset wine-driver";
            }
            replay += " --script FILE";
            recorder = std::make_unique<Recorder>(recording, replay);
            model.KeepNotes();
        }
        std::string error;
        std::unique_ptr<Terminal> terminal = OpenTerminal(error);
        if (terminal == nullptr) {
            std::fprintf(stderr, "vk71-host: %s\n", error.c_str());
            return 2;
        }
        Record("callbacks");
        host.SetCallbacks();
        Record("connect");
        host.Connect();
        bool running = true;
        bool fresh = true;
        while (running) {
            running = tour ? TourStep() : true;
            const int ch = terminal->ReadKey(50);
            // What happened while the key was awaited comes before what the key makes happen.
            WriteNotes();
            if (ch == 'q' || ch == 'Q') {
                running = false;
            } else if (ch == Terminal::kResized) {
                fresh = true;
            } else if (ch == '?') {
                showHelp = !showHelp;
            } else if (ch != Terminal::kNoKey) {
                Act(ch);
            }
            AnswerKeyEvents();
            ReleaseKeyWhenDue();
            ReportLevelsWhenDue();
            int columns = 0;
            int rows = 0;
            terminal->Size(columns, rows);
            Canvas canvas(columns, rows);
            Draw(canvas);
            terminal->Show(canvas, fresh);
            fresh = false;
        }
        terminal.reset();
        WriteNotes();
        Record("disconnect");
        const int result = host.Disconnect();
        WriteNotes();
        std::printf("vk71-host: Disconnect returned %d\n", result);
        if (recorder != nullptr) {
            std::printf("vk71-host: the session is in %s\n", recordPath.c_str());
        }
        return 0;
    }

  private:
    // A command for the recording, as the scripted mode writes it.
    void Record(const std::string& line) {
        if (recorder != nullptr) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start)
                    .count();
            recorder->Command(static_cast<int64_t>(ms), host.TicksEnded(), line);
        }
    }

    void WriteNotes() {
        if (recorder == nullptr) {
            return;
        }
        for (const LiveModel::Note& note : model.TakeNotes()) {
            if (note.event.empty()) {
                recorder->NoteReport(note.report);
            } else {
                recorder->Note(note.event);
            }
        }
    }

    // Says so in the feed when the handset did not take a command.
    void Told(bool done) {
        if (!done) {
            model.HostLine(host.Handset()->Error());
        }
    }

    void Act(int ch) {
        HandsetControl* handset = host.Handset();
        for (const KeyboardKey& key : kKeyboard) {
            if (ch == key.ch && handset != nullptr) {
                const uint8_t raw = RawCodeFor(key.hostKey);
                Record("key " + std::to_string(raw));
                Told(handset->SetKey(raw));
                handsetSide.heldKey = raw;
                handsetSide.releaseAt = SteadyClock::now() + std::chrono::milliseconds(300);
                return;
            }
        }
        switch (ch) {
            case 'h':
                if (handset != nullptr) {
                    handsetSide.lifted = !handsetSide.lifted;
                    Record(handsetSide.lifted ? "hook 1" : "hook 0");
                    Told(handset->SetHook(handsetSide.lifted ? 1 : 0));
                }
                break;
            case 'i':
                Make(softphone.IncomingCall(kCallerNumber));
                break;
            case 'a':
                Make(softphone.Answer());
                break;
            case 'e':
                Make(softphone.HangUp());
                break;
            case 'r':
                Make(softphone.ToggleRegistration());
                break;
            case 'u':
                if (handset != nullptr) {
                    handsetSide.plugged = !handsetSide.plugged;
                    Record(handsetSide.plugged ? "plug" : "unplug");
                    if (handsetSide.plugged) {
                        Told(handset->Plug());
                        levelsRecorded = false;
                    } else {
                        Told(handset->Unplug());
                    }
                }
                break;
            default:
                break;
        }
    }

    // The host's calls for what the softphone decided.
    void Make(const std::vector<EntryCall>& calls) {
        for (const EntryCall& call : calls) {
            switch (call.entry) {
                case EntryCall::Entry::SetRegistrationState:
                    Record("registration " + std::to_string(call.state));
                    host.SetRegistrationState(call.state);
                    break;
                case EntryCall::Entry::SetCallState:
                    // A script's call without a text passes null, which the plug-in takes
                    // for the empty text.
                    Record("call " + std::to_string(call.state) +
                           (call.text.empty() ? "" : " " + call.text));
                    host.SetCallState(call.state, call.text.c_str());
                    break;
                case EntryCall::Entry::Ring:
                    Record("ring " + std::to_string(call.state));
                    host.Ring(call.state);
                    break;
            }
        }
    }

    void AnswerKeyEvents() {
        for (const LiveModel::KeyEvent& key : model.TakeKeys()) {
            Make(softphone.Key(key.keyCode, key.state));
        }
    }

    void ReleaseKeyWhenDue() {
        if (handsetSide.heldKey != 0 && SteadyClock::now() >= handsetSide.releaseAt &&
            host.Handset() != nullptr) {
            Record("key 0");
            Told(host.Handset()->SetKey(0));
            handsetSide.heldKey = 0;
        }
    }

    // Like many HID devices, the handset repeats its levels at an idle rate, so the
    // worker's reference report after an opening comes without a key press.
    void ReportLevelsWhenDue() {
        SteadyClock::time_point now = SteadyClock::now();
        if (model.TakeOpened()) {
            // The virtual driver drops input while no handle is open, so the report that
            // becomes the reference is one sent after the opening: a replay needs it there
            // too.
            levelsRecorded = false;
            nextLevels = now;
        }
        if (host.Handset() != nullptr && handsetSide.plugged && now >= nextLevels) {
            // Only the first report after the handset is plugged in or opened matters to
            // the worker (its reference); the repeats change nothing, so a recording leaves
            // them out.
            if (!levelsRecorded) {
                Record("input " + std::to_string(handsetSide.heldKey) + " " +
                       (handsetSide.lifted ? "1" : "0"));
                levelsRecorded = true;
            }
            Told(host.Handset()->SendInput(handsetSide.heldKey, handsetSide.lifted ? 1 : 0));
            nextLevels = now + std::chrono::milliseconds(500);
        }
    }

    // The tour: a short call, played by itself. False once it has ended.
    bool TourStep() {
        struct Step {
            int atMs;
            int ch;
        };
        // Registration, a call that rings and is answered by lifting the handset, a key
        // pressed in the call, hang-up by replacing the handset; then a number dialled
        // with the handset lifted and called with #, and hang-up.
        static const Step steps[] = {
            {1500, 'r'},  {3000, 'i'},  {5500, 'h'},  {7000, '5'},  {8500, 'h'},  {10000, 'h'},
            {10700, '1'}, {11400, '2'}, {12100, '3'}, {13000, '#'}, {14500, 'h'},
        };
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start)
                .count();
        while (tourNext < sizeof(steps) / sizeof(steps[0]) && elapsed >= steps[tourNext].atMs) {
            Act(steps[tourNext++].ch);
        }
        return elapsed < 16000;
    }

    std::string Title() {
        std::string title = "VK-71 stand-in host -- ";
        if (!options.pluginPath.empty()) {
            title += "plug-in " + options.pluginPath;
            if (host.Handset() != nullptr) {
                title += std::string(" -- ") + host.Handset()->Name();
            }
        } else if (host.Handset() == nullptr) {
            title += "real HID";
        } else {
            title += host.Handset()->Name();
        }
        return title + (tour ? " -- tour" : "");
    }

    void Draw(Canvas& canvas) {
        const LiveModel::Snapshot s = model.Take();
        canvas.Put(0, 0, Title(), Ink::Bright);
        DrawHandset(canvas, s);
        DrawHost(canvas);
        if (showHelp) {
            for (size_t i = 0; i < sizeof(kHelp) / sizeof(kHelp[0]); ++i) {
                canvas.Put(kFeedRow + static_cast<int>(i), 0, kHelp[i],
                           i == 0 ? Ink::Bright : Ink::Normal);
            }
        } else {
            canvas.Put(kFeedRow, 0, "Log lines and key events", Ink::Bright);
            const int room = canvas.Rows() - kFeedRow - 2;
            const int count = static_cast<int>(s.feed.size());
            const int first = count > room ? count - room : 0;
            for (int i = first; i < count; ++i) {
                canvas.Put(kFeedRow + 1 + i - first, kIndent, s.feed[static_cast<size_t>(i)]);
            }
        }
        canvas.Put(canvas.Rows() - 1, 0, kKeysLine);
    }

    void DrawHandset(Canvas& canvas, const LiveModel::Snapshot& s) {
        canvas.Put(kLcdRow, 0, "Handset LCD", Ink::Bright);
        if (host.Handset() == nullptr) {
            canvas.Put(kLcdRow + 2, kIndent, "(the real handset shows its own LCD)");
            return;
        }
        canvas.Put(kLcdRow + 1, kIndent, "date");
        canvas.Put(kLcdRow + 1, kIndent + LcdPicture::kNumberColumn, "number");
        if (!s.haveFrame) {
            canvas.Put(kLcdRow + 1, kIndent + LcdPicture::kNumberColumn + 8,
                       "(no frame received yet)", Ink::Dim);
        }
        // Drawn from the last frame the handset received: a dark LCD until the first.
        const LcdPicture picture = DrawLcd(s.lcd);
        for (int row = 0; row < LcdPicture::kRows; ++row) {
            canvas.Put(kLcdRow + 2 + row, kIndent, picture.rows[row]);
        }
        int column = kIndent;
        for (const IndicatorLight& label : picture.labels) {
            const std::string name = label.name;
            canvas.Put(kLcdRow + 5, column, name, label.lit ? Ink::Bright : Ink::Dim);
            // A wider gap between the groups: weekdays, clock marks, the call's marks.
            column += static_cast<int>(name.size()) +
                      (name == "sun" || name == "clock2" || name == "registered" ? 3 : 1);
        }
        const int row = kLcdRow + 6;
        canvas.Put(row, kIndent, "ringer");
        canvas.Put(row, kIndent + 7, s.ringing ? " RINGING " : "silent",
                   s.ringing ? Ink::Alert : Ink::Normal);
        canvas.Put(row, kIndent + 20,
                   std::string("handset ") + (handsetSide.lifted ? "LIFTED" : "on hook"));
        canvas.Put(row, kIndent + 40,
                   std::string("USB ") + (handsetSide.plugged ? "plugged in" : "UNPLUGGED"));
    }

    void DrawHost(Canvas& canvas) {
        canvas.Put(kHostRow, 0, "Host", Ink::Bright);
        canvas.Put(kHostRow + 1, kIndent,
                   std::string("registered ") + (softphone.Registration() != 0 ? "yes" : "no ") +
                       "   call " + std::to_string(softphone.CallState()) + "   text \"" +
                       softphone.Text() + "\"   ring " + std::to_string(softphone.RingState()));
        canvas.Put(kHostRow + 2, kIndent, "softphone: " + softphone.Status());
    }

    LiveModel model;
    Host host;
    HostOptions options;
    bool tour;
    std::string recordPath;
    std::unique_ptr<Recorder> recorder;
    bool levelsRecorded = false;
    SteadyClock::time_point start;
    size_t tourNext = 0;
    SteadyClock::time_point nextLevels;
    Softphone softphone;
    HandsetSide handsetSide;
    bool showHelp = false;
};

}  // namespace

int RunLiveView(const HostOptions& options, const LiveViewOptions& view) {
    LiveView live(options, view);
    return live.Run();
}
