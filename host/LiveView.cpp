// The live view's session: the loop that reads the keyboard, acts on the handset and
// the host, answers the plug-in's key events as a softphone would, and redraws. The
// model, the keys, the recording, the tour and the drawing each have a file of their own
// (LiveView*.cpp).
#include "LiveView.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "LiveViewDrawing.h"
#include "LiveViewKeys.h"
#include "LiveViewModel.h"
#include "LiveViewRecording.h"
#include "LiveViewTour.h"
#include "Softphone.h"
#include "Terminal.h"
#include "sim/KeyWords.h"
#include "worker/Keypad.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr char kCallerNumber[] = "0123456789";

class LiveView {
  public:
    LiveView(const HostOptions& options, const LiveViewOptions& view)
        : host(options, model),
          options(options),
          tour(view.tour),
          recordPath(view.recordPath),
          force(view.force),
          start(SteadyClock::now()) {}

    int Run() {
        if (!host.Loaded()) {
            std::fprintf(stderr, "vk71-host: %s\n", host.LoadError().c_str());
            return 2;
        }
        std::string recordError;
        if (!recordPath.empty() &&
            !recording.Start(recordPath, force, options, model, recordError)) {
            std::fprintf(stderr, "vk71-host: %s\n", recordError.c_str());
            return 2;
        }
        std::string error;
        std::unique_ptr<Terminal> terminal = OpenTerminal(error);
        if (terminal == nullptr) {
            std::fprintf(stderr, "vk71-host: %s\n", error.c_str());
            return 2;
        }
        followsResize = terminal->FollowsResize();
        Record("callbacks");
        host.SetCallbacks();
        Record("connect");
        host.Connect();
        bool running = true;
        bool fresh = true;
        while (running) {
            if (tour) {
                TourStep();
            }
            const int ch = terminal->ReadKey(50);
            // What happened while the key was awaited comes before what the key makes happen.
            recording.WriteNotes(model);
            int columns = 0;
            int rows = 0;
            terminal->Size(columns, rows);
            // Ctrl-C comes as a signal, or as its character where the console passes it on.
            if (ch == 'q' || ch == 'Q' || ch == Terminal::kQuit || ch == 0x03) {
                running = false;
            } else if (ch == Terminal::kResized) {
                fresh = true;
            } else if (!ViewFits(columns, rows)) {
                // Behind the note that the window is too small, no other key acts: the
                // person cannot see what it would do.
            } else if (ch == '?') {
                showHelp = !showHelp;
            } else if (ch != Terminal::kNoKey) {
                Act(ch);
            }
            AnswerKeyEvents();
            ReleaseKeyWhenDue();
            ReportLevelsWhenDue();
            terminal->Size(columns, rows);
            Canvas canvas(columns, rows);
            Draw(canvas);
            terminal->Show(canvas, fresh);
            fresh = false;
        }
        terminal.reset();
        recording.WriteNotes(model);
        Record("disconnect");
        const int result = host.Disconnect();
        recording.WriteNotes(model);
        std::printf("vk71-host: Disconnect returned %d\n", result);
        if (recording.Started()) {
            std::printf("vk71-host: the session is in %s\n", recordPath.c_str());
        }
        return 0;
    }

  private:
    int64_t ElapsedMs() const {
        return static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start)
                .count());
    }

    // A command for the recording, as the scripted mode writes it.
    void Record(const std::string& line) {
        if (recording.Started()) {
            recording.Command(ElapsedMs(), host.TicksEnded(), line);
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
        if (handset == nullptr && IsHandsetKey(ch)) {
            model.HostLine(std::string("no handset here to press '") + static_cast<char>(ch) +
                           "' on: the plug-in uses the system's HID access");
            return;
        }
        for (const KeyboardKey& key : kKeyboard) {
            if (ch == key.ch && handset != nullptr) {
                const uint8_t raw = RawCodeOf(key.hostKey);
                Record("key " + KeyWordOf(raw));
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
                    Record("hook " + HookWordOf(handsetSide.lifted ? 1 : 0));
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
                        handsetSide.holdingWrites = false;  // the unplug ends it
                        model.ForgetHandset();
                    }
                }
                break;
            case 'w':
                if (handset != nullptr) {
                    // Asked, not remembered: an unplug ends the holding by itself.
                    bool holding = false;
                    Told(handset->HoldingWrites(holding));
                    Record(Recorder::HoldLine(!holding));
                    Told(holding ? handset->ReleaseWrites() : handset->HoldWrites());
                    Told(handset->HoldingWrites(handsetSide.holdingWrites));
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
            Record("key " + KeyWordOf(0));
            Told(host.Handset()->SetKey(0));
            handsetSide.heldKey = 0;
        }
    }

    // Like many HID devices, the handset repeats its levels at an idle rate, so the
    // worker's reference report after an opening comes without a key press.
    void ReportLevelsWhenDue() {
        SteadyClock::time_point now = SteadyClock::now();
        if (model.TakeOpened()) {
            // Input sent while no handle is open reaches no one (on the virtual handset as
            // under the driver), so the report that becomes the reference is one sent after
            // the opening: a replay needs it there too.
            levelsRecorded = false;
            nextLevels = now;
        }
        // While the plug-in has closed the handset nobody takes them: on the USB gadget
        // each would end in an error line of its own after the gadget's wait.
        if (host.Handset() != nullptr && handsetSide.plugged && now >= nextLevels &&
            !model.HandsetClosed()) {
            // Only the first report after the handset is plugged in or opened matters to
            // the worker (its reference); the repeats change nothing, so a recording leaves
            // them out.
            if (!levelsRecorded) {
                Record("input " + KeyWordOf(handsetSide.heldKey) + " " +
                       HookWordOf(handsetSide.lifted ? 1 : 0));
                levelsRecorded = true;
            }
            Told(host.Handset()->SendInput(handsetSide.heldKey, handsetSide.lifted ? 1 : 0));
            nextLevels = now + std::chrono::milliseconds(500);
        }
    }

    // Types the tour's keys that are due.
    void TourStep() {
        for (const int ch : tourKeys.KeysDue(ElapsedMs())) {
            Act(ch);
        }
    }

    // The keys that act on the handset, which a host without one does not offer.
    static bool IsHandsetKey(int ch) {
        for (const KeyboardKey& key : kKeyboard) {
            if (ch == key.ch) {
                return true;
            }
        }
        return ch == 'h' || ch == 'u' || ch == 'w';
    }

    void Draw(Canvas& canvas) {
        const LiveModel::Snapshot snapshot = model.Take();
        DrawLiveView(canvas, LiveScreen{options, host.Handset(),
                                        tour ? LiveTour::Caption(ElapsedMs()) : nullptr,
                                        recording.Started() ? recordPath : std::string(), snapshot,
                                        handsetSide, softphone, showHelp, followsResize});
    }

    LiveModel model;
    Host host;
    HostOptions options;
    bool tour;
    std::string recordPath;
    bool force;
    LiveRecording recording;
    bool levelsRecorded = false;
    SteadyClock::time_point start;
    LiveTour tourKeys;
    SteadyClock::time_point nextLevels;
    Softphone softphone;
    HandsetSide handsetSide;
    bool showHelp = false;
    bool followsResize = true;
};

}  // namespace

int RunLiveView(const HostOptions& options, const LiveViewOptions& view) {
    LiveView live(options, view);
    return live.Run();
}
